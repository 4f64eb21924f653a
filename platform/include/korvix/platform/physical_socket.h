// TCP and UDP sockets that the physical network stack steers out through one adapter, with every
// wait of an operation bounded by the time left to the caller's deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "korvix/platform/ip_address.h"
#include "korvix/platform/ip_endpoint.h"
#include "support/error/error.h"

namespace korvix::platform {

enum class SocketType { kStream, kDatagram };

// Wraps every error of a failed readiness wait (poll or WSAPoll itself failing), so that callers
// can tell it from a connect, send or receive failure with Error::Is.
const Error& SocketWaitFailed();

// One open socket; the destructor closes it. Errors carry the system code; a wait that runs out
// of time is an error of kind kTimeout, and so is a connect the system itself timed out.
class PhysicalSocket {
 public:
  virtual ~PhysicalSocket() = default;
  virtual AddressFamily family() const = 0;

  // Makes every packet leave through the interface, whatever the routing table prefers.
  // Windows: IP_UNICAST_IF (index in network order) or IPV6_UNICAST_IF (host order). Linux:
  // SO_BINDTOIFINDEX, which also steers TCP (Linux's own IP_UNICAST_IF does not).
  virtual Error SetOutgoingInterface(uint32_t if_index) = 0;
  // Binds to `source` with a port the system picks; a link-local IPv6 source is taken on the
  // link of the outgoing interface set before.
  virtual Error BindSource(const IpAddress& source) = 0;
  // Switches to non-blocking mode and connects, waiting at most `budget`.
  virtual Error Connect(const IpEndpoint& peer, std::chrono::milliseconds budget) = 0;
  // Hands every byte to the system within `budget`; never raises SIGPIPE.
  virtual Error SendAll(std::string_view data, std::chrono::milliseconds budget) = 0;
  // Waits at most `budget` for data and reads at most `size` bytes once; 0 when the peer closed.
  virtual Result<size_t> ReceiveSome(char* buffer, size_t size,
                                     std::chrono::milliseconds budget) = 0;
  virtual Result<IpEndpoint> LocalEndpoint() const = 0;
};

class PhysicalSockets {
 public:
  virtual ~PhysicalSockets() = default;
  // Starts the socket library (Winsock 2.2) once per process; a failed start is tried again at
  // the next call.
  virtual Error Startup() = 0;
  virtual Result<std::unique_ptr<PhysicalSocket>> Open(AddressFamily family, SocketType type) = 0;
};

PhysicalSockets& SystemPhysicalSockets();

}  // namespace korvix::platform
