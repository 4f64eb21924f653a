// The TCP owner table over the IP Helper's extended TCP tables (owning process ids, all states).
// The tables' bytes are decoded here only: a 32-bit row count, then rows of MIB_TCPROW_OWNER_PID
// (six 32-bit fields: state, local address, local port, remote address, remote port, owner) or
// MIB_TCP6ROW_OWNER_PID (local address, scope, port, remote address, scope, port, state, owner).
// Addresses are in network byte order; a port is in network byte order in the low 16 bits.
#include "korvix/platform/tcp_owner_table.h"

#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>

#include <cstddef>
#include <cstring>

namespace korvix::platform {
namespace {

constexpr uint64_t kMaxTableBytes = 16u * 1024 * 1024;
constexpr size_t kRow4Bytes = 24;
constexpr size_t kRow6Bytes = 56;
static_assert(sizeof(MIB_TCPROW_OWNER_PID) == kRow4Bytes);
static_assert(sizeof(MIB_TCP6ROW_OWNER_PID) == kRow6Bytes);
static_assert(offsetof(MIB_TCP6ROW_OWNER_PID, dwRemotePort) == 44);
static_assert(offsetof(MIB_TCP6ROW_OWNER_PID, dwOwningPid) == 52);

using GetExtendedTcpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

// iphlpapi is loaded from the system folder the first time the table is needed.
GetExtendedTcpTableFn Resolve() {
  static GetExtendedTcpTableFn fn = [] {
    HMODULE lib = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!lib) return GetExtendedTcpTableFn(nullptr);
    return reinterpret_cast<GetExtendedTcpTableFn>(
        reinterpret_cast<void*>(::GetProcAddress(lib, "GetExtendedTcpTable")));
  }();
  return fn;
}

uint32_t Field(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);  // native 32-bit fields
  return v;
}

uint16_t PortOf(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

IpAddress V4At(const uint8_t* p) { return IpAddress::V4(p[0], p[1], p[2], p[3]); }

IpAddress V6At(const uint8_t* p) {
  IpAddress a;
  a.family = AddressFamily::kIPv6;
  std::memcpy(a.bytes.data(), p, 16);
  return a;
}

TcpState StateOf(uint32_t v) {
  return v >= 1 && v <= 12 ? static_cast<TcpState>(v) : TcpState::kDeleteTcb;
}

// One table as the system hands it out: the size asked for first (without a buffer; only the
// reported size counts), then a copy of exactly that size. A table that grew in between (other
// programs opening connections, which on a busy machine happens all the time) is asked for
// again, twice at most, so that a busy table neither refuses a peer nor costs unbounded work.
TcpConnectionOwner::Status ReadTable(ULONG family, std::vector<uint8_t>& out) {
  GetExtendedTcpTableFn fn = Resolve();
  if (!fn) return TcpConnectionOwner::Status::kUnavailable;
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD size = 0;
    fn(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (size < 4 || size > kMaxTableBytes) return TcpConnectionOwner::Status::kUnavailable;
    out.assign(size, 0);
    DWORD sz = size;
    const DWORD r = fn(out.data(), &sz, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (r == NO_ERROR) return TcpConnectionOwner::Status::kFound;
    if (r != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return TcpConnectionOwner::Status::kUnavailable;
}

// Calls `each(row)` for each row in table order until it returns false. kInvalid when the row
// count runs past the table's size (checked before each row is read).
template <class F>
TcpConnectionOwner::Status Walk(ULONG family, const std::vector<uint8_t>& t, F each) {
  const size_t row_bytes = family == AF_INET ? kRow4Bytes : kRow6Bytes;
  const uint32_t rows = Field(t.data());
  for (uint64_t r = 0; r < rows; ++r) {
    if (4 + row_bytes * (r + 1) > t.size()) return TcpConnectionOwner::Status::kInvalid;
    const uint8_t* p = t.data() + 4 + row_bytes * r;
    TcpOwnerRow row;
    if (family == AF_INET) {
      row.state = StateOf(Field(p));
      row.local = {V4At(p + 4), PortOf(p + 8)};
      row.remote = {V4At(p + 12), PortOf(p + 16)};
      row.pid = Field(p + 20);
    } else {
      row.local = {V6At(p), PortOf(p + 20)};
      row.remote = {V6At(p + 24), PortOf(p + 44)};
      row.state = StateOf(Field(p + 48));
      row.pid = Field(p + 52);
    }
    if (!each(row)) break;
  }
  return TcpConnectionOwner::Status::kFound;
}

Result<std::vector<TcpOwnerRow>> AllRows(bool listeners_only) {
  std::vector<TcpOwnerRow> out;
  for (ULONG family : {ULONG{AF_INET}, ULONG{AF_INET6}}) {
    std::vector<uint8_t> t;
    TcpConnectionOwner::Status s = ReadTable(family, t);
    if (s != TcpConnectionOwner::Status::kFound) {
      return Error::New("tcp owner table unavailable");
    }
    s = Walk(family, t, [&](const TcpOwnerRow& r) {
      if (!listeners_only || r.state == TcpState::kListen) out.push_back(r);
      return true;
    });
    if (s != TcpConnectionOwner::Status::kFound) return Error::New("tcp owner table invalid");
  }
  return out;
}

class Win32TcpOwnerTable final : public TcpOwnerTable {
 public:
  Result<std::vector<TcpOwnerRow>> Rows() override { return AllRows(false); }

  TcpConnectionOwner Lookup(const IpEndpoint& local_in, const IpEndpoint& remote_in) override {
    TcpConnectionOwner out;
    std::vector<uint8_t> t;
    out.status = ReadTable(AF_INET, t);
    if (out.status != TcpConnectionOwner::Status::kFound) return out;
    const IpEndpoint local = UnmapV4(local_in), remote = UnmapV4(remote_in);
    if (local.address.family != AddressFamily::kIPv4 ||
        remote.address.family != AddressFamily::kIPv4) {
      out.status = TcpConnectionOwner::Status::kNotFound;
      return out;
    }
    bool found = false;
    out.status = Walk(AF_INET, t, [&](const TcpOwnerRow& r) {
      if (r.local == local && r.remote == remote) {
        found = true;
        if (r.pid != 0) out.holders.push_back(r.pid);
        return false;
      }
      return true;
    });
    if (out.status == TcpConnectionOwner::Status::kFound && !found) {
      out.status = TcpConnectionOwner::Status::kNotFound;
    }
    return out;
  }

  Result<std::vector<TcpOwnerRow>> ListenersOnPort(uint16_t port) override {
    Result<std::vector<TcpOwnerRow>> rows = AllRows(true);
    if (!rows.ok()) return rows.error();
    return FilterListeners(*rows, port);
  }
};

}  // namespace

TcpOwnerTable& SystemTcpOwnerTable() {
  static Win32TcpOwnerTable* table = new Win32TcpOwnerTable();  // never destroyed
  return *table;
}

}  // namespace korvix::platform
