// The one adapter between the plug-in and the platform's TCP owner table.
#include <cstring>

#include "engine_plugin/launch/listener_table.h"
#include "korvix/platform/tcp_owner_table.h"

namespace korvix_engine {
namespace {

constexpr uint64_t kMinTableBytes = 4;
constexpr uint64_t kMaxTableBytes = 16u * 1024 * 1024;

uint32_t Field(const std::vector<uint8_t>& t, size_t offset) {
  uint32_t v;
  std::memcpy(&v, t.data() + offset, 4);
  return v;
}

// A port is in network byte order in the low 16 bits of its field's memory.
uint16_t PortOf(uint32_t field) {
  uint8_t b[4];
  std::memcpy(b, &field, 4);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

class SystemTable final : public ListenerTable {
 public:
  bool Read(std::vector<TcpRow>* rows) override {
    rows->clear();
    korvix::platform::TcpOwnerTable& table = korvix::platform::SystemTcpOwnerTable();
    const uint64_t size = table.QuerySize();
    if (size < kMinTableBytes || size > kMaxTableBytes) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!table.Read(bytes.data(), static_cast<uint32_t>(size))) return false;
    const uint32_t count = Field(bytes, 0);
    for (uint64_t r = 0; r < count; ++r) {
      if (4 + 24 * (r + 1) > size) return false;
      const size_t base = static_cast<size_t>(4 + 24 * r);
      TcpRow row;
      row.state = Field(bytes, base);
      row.local_addr = Field(bytes, base + 4);
      row.local_port = PortOf(Field(bytes, base + 8));
      row.remote_addr = Field(bytes, base + 12);
      row.remote_port = PortOf(Field(bytes, base + 16));
      row.pid = Field(bytes, base + 20);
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
