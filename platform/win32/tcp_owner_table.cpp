#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <mutex>

#include "korvix/platform/tcp_owner_table.h"

namespace korvix::platform {
namespace {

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

class Win32TcpOwnerTable final : public TcpOwnerTable {
 public:
  uint64_t QuerySize() override {
    GetExtendedTcpTableFn fn = Resolve();
    if (!fn) return 0;
    DWORD size = 0;
    fn(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);  // only the size counts
    return size;
  }
  bool Read(uint8_t* buffer, uint32_t size) override {
    GetExtendedTcpTableFn fn = Resolve();
    if (!fn) return false;
    DWORD sz = size;
    return fn(buffer, &sz, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0) == NO_ERROR;
  }
};

}  // namespace

TcpOwnerTable& SystemTcpOwnerTable() {
  static Win32TcpOwnerTable* table = new Win32TcpOwnerTable();  // never destroyed
  return *table;
}

}  // namespace korvix::platform
