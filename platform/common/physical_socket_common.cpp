#include "korvix/platform/physical_socket.h"

namespace korvix::platform {

std::string IpEndpoint::ToString() const {
  const std::string host = address.ToString();
  const std::string port_text = std::to_string(port);
  if (address.family == AddressFamily::kIPv6) return "[" + host + "]:" + port_text;
  return host + ":" + port_text;
}

const Error& SocketWaitFailed() {
  static const Error* sentinel = new Error(Error::Sentinel("socket wait failed"));
  return *sentinel;
}

}  // namespace korvix::platform
