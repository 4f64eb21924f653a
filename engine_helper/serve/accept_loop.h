// The helper's accept loop: every accepted connection is served on its own thread, after its
// peer has been authenticated, under one absolute deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "korvix/platform/ip_endpoint.h"
#include "korvix/platform/tcp_listener.h"
#include "support/error/error.h"

namespace korvix::serve {

struct AcceptLoopOptions {
  // Connections served at once; more are closed at once, with nothing written.
  size_t max_connections = 32;
  // Pause after the system ran out of descriptors or buffers, before accepting again.
  std::chrono::milliseconds exhausted_pause{100};
  // One absolute deadline for all reading and writing on a connection, from accept.
  std::chrono::milliseconds connection_deadline{35000};
  // How a pause is taken (tests replace it).
  std::function<void(std::chrono::milliseconds)> sleep;
};

using Authenticator = std::function<Error(const std::optional<platform::IpEndpoint>& peer,
                                          const std::optional<platform::IpEndpoint>& local)>;
using ConnectionServer = std::function<void(platform::TcpConnection&)>;

// Accepts until the listener is closed on purpose or fails for good. A connection that went away
// before it was accepted, or a lack of descriptors (any local process can cause either), does not
// end the loop: ending it would end the helper with the tunnel's network changes in place.
// Returns the error that ended the loop (kClosed when the listener was closed).
Error RunAcceptLoop(platform::TcpListener& listener, Authenticator authenticate,
                    ConnectionServer serve, AcceptLoopOptions options = {});

}  // namespace korvix::serve
