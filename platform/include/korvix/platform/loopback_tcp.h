// Small loopback TCP probes, and the client connection of one loopback request and its reply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvix/platform/ip_endpoint.h"

namespace korvix::platform {

// True when a TCP connection to 127.0.0.1:`port` is accepted within `timeout`. The connection
// is closed at once.
bool LoopbackAccepts(uint16_t port, std::chrono::milliseconds timeout);

// A connected client socket whose every single send and receive waits at most the time-out it
// was opened with.
class LoopbackStream {
 public:
  virtual ~LoopbackStream() = default;  // closes
  // Sends all of `data`, looping over partial sends; false when a send gives nothing, fails or
  // runs out of time. A peer that has gone never raises a signal.
  virtual bool SendAll(std::string_view data) = 0;
  // Up to `size` bytes: their count, 0 when the peer has closed its side, -1 on a failure,
  // kReceiveTimedOut when the time-out passed first.
  static constexpr long kReceiveTimedOut = -2;
  virtual long Receive(char* buffer, std::size_t size) = 0;
  // The two ends; none when the system cannot name one.
  virtual std::optional<IpEndpoint> Local() const = 0;
  virtual std::optional<IpEndpoint> Peer() const = 0;
};

enum class LoopbackConnectFailure {
  kNone,
  kStartup,  // the socket library could not be started (Windows)
  kSocket,   // no IPv4 TCP socket
  kResolve,  // host and port do not make an IPv4 endpoint
  kConnect,  // refused, failed, or not done within the bound
};

struct LoopbackConnectResult {
  std::unique_ptr<LoopbackStream> stream;  // set when failure is kNone
  LoopbackConnectFailure failure = LoopbackConnectFailure::kNone;
};

// Connects to `host`:`port` (numeric texts) as an IPv4 TCP endpoint. Sends and receives wait at
// most `io_timeout` each. A `connect_bound` above zero also bounds the connect; otherwise the
// connect blocks as the system's does.
LoopbackConnectResult ConnectLoopbackStream(const std::string& host, const std::string& port,
                                            std::chrono::milliseconds io_timeout,
                                            std::chrono::milliseconds connect_bound);

}  // namespace korvix::platform
