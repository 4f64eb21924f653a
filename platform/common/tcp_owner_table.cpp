#include "korvix/platform/tcp_owner_table.h"

#include <cstring>

namespace korvix::platform {
namespace {
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  std::memcpy(b, &v, 4);  // the table holds native 32-bit fields
  out.insert(out.end(), b, b + 4);
}
uint32_t PortField(uint16_t port) {
  // Network byte order in the low 16 bits of the field's memory.
  uint8_t b[4] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF), 0, 0};
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}
}  // namespace

std::vector<uint8_t> EncodeTcpOwnerTable(const std::vector<TcpOwnerRow>& rows) {
  std::vector<uint8_t> out;
  out.reserve(4 + rows.size() * 24);
  Put32(out, static_cast<uint32_t>(rows.size()));
  for (const TcpOwnerRow& r : rows) {
    Put32(out, r.state);
    Put32(out, r.local_addr);
    Put32(out, PortField(r.local_port));
    Put32(out, r.remote_addr);
    Put32(out, PortField(r.remote_port));
    Put32(out, r.pid);
  }
  return out;
}

}  // namespace korvix::platform
