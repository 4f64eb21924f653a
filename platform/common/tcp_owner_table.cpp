/*
 * Picks from a list of TCP rows the listeners on one port that are bound to loopback or to the
 * unspecified address.
 */
#include "korvix/platform/tcp_owner_table.h"

namespace korvix::platform {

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
