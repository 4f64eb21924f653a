// A TCP listener on the loopback address and the connections it accepts, with absolute
// deadlines for reading and writing.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvix/platform/ip_endpoint.h"
#include "support/error/error.h"

namespace korvix::platform {

class TcpConnection {
 public:
  virtual ~TcpConnection() = default;  // closes
  // One deadline for every later read and write; past it they fail with kTimeout.
  virtual void SetDeadline(std::chrono::steady_clock::time_point deadline) = 0;
  // Reads what is there (up to `size` bytes), waiting for at least one; 0 at the peer's end.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
  virtual Error WriteAll(std::string_view data) = 0;
  // The two ends; none when the system cannot name one as an IP address and port.
  virtual std::optional<IpEndpoint> Peer() const = 0;
  virtual std::optional<IpEndpoint> Local() const = 0;
};

class TcpListener {
 public:
  virtual ~TcpListener() = default;  // closes
  // The address as "127.0.0.1:<port>".
  virtual std::string AddressText() const = 0;
  virtual uint16_t Port() const = 0;
  // The next connection. Errors: kClosed once Close() was called; kInterrupted for a connection
  // that went away before it was accepted; kExhausted when descriptors or buffers ran out (try
  // again later); anything else is lasting.
  virtual Result<std::unique_ptr<TcpConnection>> Accept() = 0;
  // Stops listening; wakes a waiting Accept. Safe from any thread, more than once.
  virtual void Close() = 0;
};

// Listens on 127.0.0.1 with a port the system picks.
Result<std::unique_ptr<TcpListener>> ListenLoopback();

// Connects to 127.0.0.1:<port> within the timeout (for clients and tests).
Result<std::unique_ptr<TcpConnection>> ConnectLoopback(uint16_t port,
                                                       std::chrono::milliseconds timeout);

}  // namespace korvix::platform
