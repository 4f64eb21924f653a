// The system's IPv4 TCP connection table with the owning process of each connection, in the
// layout the Windows IP Helper returns: a 32-bit row count, then rows of six 32-bit fields
// (state, local address, local port, remote address, remote port, owning process id).
// Addresses are in network byte order; a port is in network byte order in the low 16 bits.
#pragma once

#include <cstdint>
#include <vector>

namespace korvix::platform {

class TcpOwnerTable {
 public:
  virtual ~TcpOwnerTable() = default;
  // The size in bytes that a copy of the table needs now (all states). 0 when it is unavailable.
  virtual uint64_t QuerySize() = 0;
  // Copies the table into `buffer` of `size` bytes. False when it does not fit (it grew since
  // QuerySize) or cannot be read.
  virtual bool Read(uint8_t* buffer, uint32_t size) = 0;
};

// The running system's table. Linux builds it from /proc/net/tcp and /proc/net/tcp6 (IPv4-mapped
// rows), with owners found through /proc/<pid>/fd, states numbered as Windows numbers them.
TcpOwnerTable& SystemTcpOwnerTable();

// Windows' numbering of TCP states (MIB_TCP_STATE).
enum class TcpState : uint32_t {
  kClosed = 1,
  kListen = 2,
  kSynSent = 3,
  kSynReceived = 4,
  kEstablished = 5,
  kFinWait1 = 6,
  kFinWait2 = 7,
  kCloseWait = 8,
  kClosing = 9,
  kLastAck = 10,
  kTimeWait = 11,
  kDeleteTcb = 12,
};

struct TcpOwnerRow {
  uint32_t state = 0;
  uint32_t local_addr = 0;   // network byte order
  uint16_t local_port = 0;   // host byte order
  uint32_t remote_addr = 0;  // network byte order
  uint16_t remote_port = 0;  // host byte order
  uint32_t pid = 0;
};

// Encodes rows in the table layout above (for backends and fakes).
std::vector<uint8_t> EncodeTcpOwnerTable(const std::vector<TcpOwnerRow>& rows);

}  // namespace korvix::platform
