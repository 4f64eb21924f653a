// The one adapter between the plug-in and the platform's TCP owner table.
#include <cstring>

#include "engine_plugin/launch/listener_table.h"
#include "korvix/platform/tcp_owner_table.h"

namespace korvix_engine {
namespace {

using korvix::platform::AddressFamily;
using korvix::platform::IpAddress;

// The IPv4 address as the table stores it (network byte order in memory); an IPv4-mapped IPv6
// address counts as its IPv4 address. False for other IPv6 addresses.
bool V4Field(const IpAddress& a, uint32_t* out) {
  const uint8_t* p = a.bytes.data();
  if (a.family == AddressFamily::kIPv6) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(p, kMapped, 12) != 0) return false;
    p += 12;
  }
  std::memcpy(out, p, 4);
  return true;
}

class SystemTable final : public ListenerTable {
 public:
  bool Read(std::vector<TcpRow>* rows) override {
    rows->clear();
    korvix::Result<std::vector<korvix::platform::TcpOwnerRow>> table =
        korvix::platform::SystemTcpOwnerTable().Rows();
    if (!table.ok()) return false;
    for (const korvix::platform::TcpOwnerRow& r : *table) {
      TcpRow row;
      if (!V4Field(r.local.address, &row.local_addr) ||
          !V4Field(r.remote.address, &row.remote_addr)) {
        continue;
      }
      row.state = static_cast<uint32_t>(r.state);
      row.local_port = r.local.port;
      row.remote_port = r.remote.port;
      row.pid = r.pid;
      row.uid = r.uid;
      rows->push_back(row);
    }
    return true;
  }
};

}  // namespace

ListenerTable& SystemListenerTable() {
  static SystemTable* table = new SystemTable();  // never destroyed
  return *table;
}

}  // namespace korvix_engine
