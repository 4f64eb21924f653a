// GetBestRoute2 where the system has it, GetBestInterfaceEx where it is missing or a stub; both
// resolved at run time from the system folder, so that the program still loads where either is
// missing.
#include "korvix/platform/best_route.h"

#include <cstring>

#include "iphlp.h"

namespace korvix::platform {
namespace {

struct BestRouteFunctions {
  decltype(&::GetBestRoute2) GetBestRoute2 = nullptr;
  DWORD(WINAPI* GetBestInterfaceEx)(struct sockaddr*, PDWORD) = nullptr;
};

const BestRouteFunctions& Functions() {
  static const BestRouteFunctions* fns = [] {
    auto* f = new BestRouteFunctions();
    HMODULE m = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return f;
    f->GetBestRoute2 = reinterpret_cast<decltype(f->GetBestRoute2)>(
        reinterpret_cast<void*>(::GetProcAddress(m, "GetBestRoute2")));
    f->GetBestInterfaceEx = reinterpret_cast<decltype(f->GetBestInterfaceEx)>(
        reinterpret_cast<void*>(::GetProcAddress(m, "GetBestInterfaceEx")));
    return f;
  }();
  return *fns;
}

}  // namespace

Result<uint32_t> BestRouteInterface(const IpAddress& destination) {
  const BestRouteFunctions& f = Functions();
  SOCKADDR_INET dest;
  std::memset(&dest, 0, sizeof dest);
  if (destination.family == AddressFamily::kIPv4) {
    dest.Ipv4.sin_family = AF_INET;
    std::memcpy(&dest.Ipv4.sin_addr, destination.bytes.data(), 4);
  } else {
    dest.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&dest.Ipv6.sin6_addr, destination.bytes.data(), 16);
  }
  if (f.GetBestRoute2) {
    MIB_IPFORWARD_ROW2 row;
    std::memset(&row, 0, sizeof row);
    SOCKADDR_INET source;
    std::memset(&source, 0, sizeof source);
    const DWORD rc = f.GetBestRoute2(nullptr, 0, nullptr, &dest, 0, &row, &source);
    if (rc == NO_ERROR) return static_cast<uint32_t>(row.InterfaceIndex);
    // A stub that only says it cannot (Wine's) leaves the older lookup to answer.
    if (rc != ERROR_NOT_SUPPORTED && rc != ERROR_CALL_NOT_IMPLEMENTED)
      return win32::Win32Error("best route", rc);
  }
  if (!f.GetBestInterfaceEx) return win32::Missing("GetBestInterfaceEx");
  DWORD index = 0;
  const DWORD rc = f.GetBestInterfaceEx(reinterpret_cast<struct sockaddr*>(&dest), &index);
  if (rc != NO_ERROR) return win32::Win32Error("best interface", rc);
  return static_cast<uint32_t>(index);
}

}  // namespace korvix::platform
