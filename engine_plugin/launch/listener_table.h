// The system's IPv4 TCP connections with their owning processes, as the plug-in reads them:
// one read per question, no retry, no cache.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace korvix_engine {

struct TcpRow {
  enum State : uint32_t { kListen = 2 };  // the system's numbering of TCP states
  uint32_t state = 0;
  uint32_t local_addr = 0;   // network byte order
  uint16_t local_port = 0;   // host byte order
  uint32_t remote_addr = 0;  // network byte order
  uint16_t remote_port = 0;  // host byte order
  uint32_t pid = 0;          // 0: the owner cannot be seen
  // The user that created the socket where the system names one (Linux); an accepted
  // connection carries its listener's.
  std::optional<uint32_t> uid;
};

class ListenerTable {
 public:
  virtual ~ListenerTable() = default;
  // Every row of the table, in the table's order; false when it cannot be read.
  virtual bool Read(std::vector<TcpRow>* rows) = 0;
};

// The running system's table.
ListenerTable& SystemListenerTable();

// 127.0.0.1 as the table stores it.
inline uint32_t LoopbackAddressField() {
  const uint8_t b[4] = {127, 0, 0, 1};
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

class FakeListenerTable : public ListenerTable {
 public:
  std::vector<TcpRow> rows;
  bool fail = false;
  int reads = 0;
  bool Read(std::vector<TcpRow>* out) override {
    ++reads;
    if (fail) return false;
    *out = rows;
    return true;
  }
};

}  // namespace korvix_engine
