#include "korvix/platform/tcp_owner_table.h"

#include <cstring>

namespace korvix::platform {

TcpEndpoint UnmapV4(const TcpEndpoint& e) {
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (e.address.family != AddressFamily::kIPv6 ||
      std::memcmp(e.address.bytes.data(), kMapped, 12) != 0) {
    return e;
  }
  const auto& b = e.address.bytes;
  return TcpEndpoint{IpAddress::V4(b[12], b[13], b[14], b[15]), e.port};
}

std::vector<TcpOwnerRow> FilterListeners(const std::vector<TcpOwnerRow>& rows, uint16_t port) {
  std::vector<TcpOwnerRow> out;
  for (const TcpOwnerRow& r : rows) {
    if (r.state != TcpState::kListen || r.local.port != port) continue;
    const IpAddress a = UnmapV4(r.local).address;
    if (a.IsLoopback() || a.IsUnspecified()) out.push_back(r);
  }
  return out;
}

}  // namespace korvix::platform
