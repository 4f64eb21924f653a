/*
 * Writes an endpoint as text, with brackets that keep an IPv6 address's colons apart from the
 * port, and turns IPv4-mapped IPv6 endpoints into plain IPv4.
 */
#include "korvix/platform/ip_endpoint.h"

#include <cstring>

namespace korvix::platform {

std::string IpEndpoint::ToString() const {
  const std::string host = address.ToString();
  const std::string port_text = std::to_string(port);
  if (address.family == AddressFamily::kIPv6) return "[" + host + "]:" + port_text;
  return host + ":" + port_text;
}

IpEndpoint UnmapV4(const IpEndpoint& e) {
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  // Other endpoints come back unchanged, so callers need not check the family first.
  if (e.address.family != AddressFamily::kIPv6 ||
      std::memcmp(e.address.bytes.data(), kMapped, 12) != 0) {
    return e;
  }
  const auto& b = e.address.bytes;
  return IpEndpoint{IpAddress::V4(b[12], b[13], b[14], b[15]), e.port};
}

}  // namespace korvix::platform
