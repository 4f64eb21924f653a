// The system's TCP connections with the processes that own them, as portable rows (IPv4 and
// IPv6), and the owner of one connection found by its exact address pair.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "korvix/platform/ip_address.h"
#include "korvix/platform/ip_endpoint.h"
#include "support/error/error.h"

namespace korvix::platform {

// Connection states, numbered as Windows numbers them (MIB_TCP_STATE) on every platform.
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
  TcpState state = TcpState::kClosed;
  IpEndpoint local;
  IpEndpoint remote;
  // The owning process; 0 when the system names none (Linux: a connection that no process
  // holds, such as one in TIME_WAIT, or one whose holder could not be read).
  uint32_t pid = 0;
  // Linux: the user that created the socket (an accepted connection inherits its listener's).
  // Windows: none.
  std::optional<uint32_t> uid;
};

// Who owns one connection.
struct TcpConnectionOwner {
  enum class Status {
    kFound,
    kNotFound,     // no connection with exactly this address pair
    kUnavailable,  // the table cannot be read
    kInvalid,      // the table the system returned is malformed
  };
  Status status = Status::kUnavailable;
  // Linux: the user that created the socket. Windows: none.
  std::optional<uint32_t> uid;
  // Linux: every process that holds the socket open, each once, in no particular order, among
  // the processes whose descriptors this process may read (as root: all but those of a more
  // privileged user namespace). Windows: the owning process the system names (the one that
  // created the socket), unless 0.
  std::vector<uint32_t> holders;
};

class TcpOwnerTable {
 public:
  virtual ~TcpOwnerTable() = default;

  // Every connection of every state, IPv4 and IPv6 (an IPv4 peer of a dual-stack socket keeps
  // its IPv4-mapped IPv6 address).
  virtual Result<std::vector<TcpOwnerRow>> Rows() = 0;

  // The connection whose own end is `local` and whose other end is `remote`, as its owner sees
  // it. The cost does not grow with the number of other connections on Linux (the kernel looks
  // the pair up); on Windows the system's IPv4 table is copied and searched (IPv4 only: an
  // IPv6 pair that is not IPv4-mapped is not found). Nothing is kept between calls.
  virtual TcpConnectionOwner Lookup(const IpEndpoint& local, const IpEndpoint& remote) = 0;

  // The LISTEN rows on `port` whose address is a loopback or unspecified one, IPv4 and IPv6,
  // with their owners: whoever may answer a loopback connection to that port.
  virtual Result<std::vector<TcpOwnerRow>> ListenersOnPort(uint16_t port) = 0;

  // Whether process `pid` holds a LISTEN socket bound to exactly one of `locals`. Linux reads
  // only that process's descriptors, where ListenersOnPort walks every process until each row's
  // owner is found; this default asks ListenersOnPort.
  virtual Result<bool> ListenerHeldBy(const std::vector<IpEndpoint>& locals, uint32_t pid) {
    for (const IpEndpoint& local : locals) {
      Result<std::vector<TcpOwnerRow>> rows = ListenersOnPort(local.port);
      if (!rows.ok()) return rows.error();
      for (const TcpOwnerRow& r : *rows) {
        if (r.pid == pid && UnmapV4(r.local) == UnmapV4(local)) return true;
      }
    }
    return false;
  }
};

// The running system's table. Linux asks the kernel through NETLINK_SOCK_DIAG and finds the
// processes that hold a socket through /proc/<pid>/fd.
TcpOwnerTable& SystemTcpOwnerTable();

// Rows of `rows` that ListenersOnPort(port) returns, in order (for backends and fakes).
std::vector<TcpOwnerRow> FilterListeners(const std::vector<TcpOwnerRow>& rows, uint16_t port);

}  // namespace korvix::platform
