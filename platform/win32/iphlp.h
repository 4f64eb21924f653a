// IP Helper functions resolved at run time from the system folder, so that the program still
// loads on systems (and Wine versions) that lack some of them.
#pragma once

#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "korvix/platform/ip_address.h"
#include "support/error/error.h"
#include "wide.h"

namespace korvix::platform::win32 {

// The layout of DNS_INTERFACE_SETTINGS (version 1), which MinGW's headers do not declare.
struct DnsInterfaceSettings {
  // The system reads and writes this struct directly, so member order and types must stay as they
  // are. Version has to be set before each call, because it tells the system which layout it was
  // given.
  ULONG Version;
  ULONG64 Flags;
  PWSTR Domain;
  PWSTR NameServer;
  PWSTR SearchList;
  ULONG RegistrationEnabled;
  ULONG RegisterAdapterName;
  ULONG EnableLLMNR;
  ULONG QueryAdapterName;
  PWSTR ProfileNameServer;
};
inline constexpr ULONG kDnsInterfaceSettingsVersion1 = 1;
// Selects the IPv6 settings; without this bit a call concerns IPv4.
inline constexpr ULONG64 kDnsSettingIpv6 = 0x0001;
inline constexpr ULONG64 kDnsSettingNameServer = 0x0002;
inline constexpr ULONG64 kDnsSettingSearchList = 0x0004;

// A member stays null when the DLL or that export is absent, so callers must test a pointer before
// calling through it.
struct IpHelper {
  decltype(&::GetIpForwardTable2) GetIpForwardTable2 = nullptr;
  decltype(&::DeleteIpForwardEntry2) DeleteIpForwardEntry2 = nullptr;
  decltype(&::GetUnicastIpAddressTable) GetUnicastIpAddressTable = nullptr;
  decltype(&::DeleteUnicastIpAddressEntry) DeleteUnicastIpAddressEntry = nullptr;
  decltype(&::FreeMibTable) FreeMibTable = nullptr;
  decltype(&::GetIfEntry2) GetIfEntry2 = nullptr;
  decltype(&::GetIfTable2) GetIfTable2 = nullptr;
  decltype(&::GetIpInterfaceEntry) GetIpInterfaceEntry = nullptr;
  decltype(&::ConvertInterfaceLuidToGuid) ConvertInterfaceLuidToGuid = nullptr;
  DWORD(WINAPI* GetInterfaceDnsSettings)(GUID, DnsInterfaceSettings*) = nullptr;
  DWORD(WINAPI* SetInterfaceDnsSettings)(GUID, const DnsInterfaceSettings*) = nullptr;
  void(WINAPI* FreeInterfaceDnsSettings)(DnsInterfaceSettings*) = nullptr;
};

// The table is filled once, on the first call, and C++ makes that initialisation thread-safe. It
// is never freed, so the reference stays valid until the process ends, even during static
// destruction.
inline const IpHelper& Iphlp() {
  static const IpHelper* helper = [] {
    auto* h = new IpHelper();
    HMODULE m = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // With no DLL the table is still returned, with every pointer null, so callers need only the
    // one kind of check.
    if (!m) return h;
    auto get = [&](auto& fn, const char* name) {
      // GetProcAddress returns null for an unknown export, and that null is stored as is. The name
      // is not checked against the member's type, so each pair below must match by hand.
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
          reinterpret_cast<void*>(::GetProcAddress(m, name)));
    };
    get(h->GetIpForwardTable2, "GetIpForwardTable2");
    get(h->DeleteIpForwardEntry2, "DeleteIpForwardEntry2");
    get(h->GetUnicastIpAddressTable, "GetUnicastIpAddressTable");
    get(h->DeleteUnicastIpAddressEntry, "DeleteUnicastIpAddressEntry");
    get(h->FreeMibTable, "FreeMibTable");
    get(h->GetIfEntry2, "GetIfEntry2");
    get(h->GetIfTable2, "GetIfTable2");
    get(h->GetIpInterfaceEntry, "GetIpInterfaceEntry");
    get(h->ConvertInterfaceLuidToGuid, "ConvertInterfaceLuidToGuid");
    get(h->GetInterfaceDnsSettings, "GetInterfaceDnsSettings");
    get(h->SetInterfaceDnsSettings, "SetInterfaceDnsSettings");
    get(h->FreeInterfaceDnsSettings, "FreeInterfaceDnsSettings");
    return h;
  }();
  return *helper;
}

// Sorts a system code into a portable kind while keeping the number and the system's text. The
// code lists do not overlap, so at most one test matches: ERROR_FILE_EXISTS gives kExists, and an
// unlisted code such as ERROR_INVALID_PARAMETER stays kOther.
inline Error Win32Error(const std::string& context, DWORD code) {
  ErrorKind kind = ErrorKind::kOther;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    kind = ErrorKind::kNotFound;
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ||
      code == ERROR_OBJECT_ALREADY_EXISTS)
    kind = ErrorKind::kExists;
  if (code == ERROR_ACCESS_DENIED) kind = ErrorKind::kPermission;
  return Error::System(context, static_cast<int>(code), SystemMessage(code), kind);
}

// Reports an absent entry point as if the system had returned ERROR_PROC_NOT_FOUND, with the
// function's name as context.
inline Error Missing(const char* function) {
  return Error::System(function, ERROR_PROC_NOT_FOUND, SystemMessage(ERROR_PROC_NOT_FOUND));
}

// The adapter list of both families (GetAdaptersAddresses) into `buf`: a 16 KiB buffer first;
// when the system says it is too small, once more with the size it names. The system's code.
inline ULONG ReadAdapterAddresses(ULONG flags, std::vector<unsigned char>& buf) {
  // In and out: the call receives the buffer's size here and, on overflow, replaces it with the
  // size needed.
  ULONG size = 16 * 1024;
  buf.assign(size, 0);
  ULONG rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                    reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  if (rc == ERROR_BUFFER_OVERFLOW) {
    // The list may grow between the two calls, so the second can overflow as well; that code is
    // then returned to the caller. On success the entries point into buf, so it must outlive them
    // and not be resized.
    buf.assign(size, 0);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  return rc;
}

// Every value other than kIPv4 maps to AF_INET6.
inline USHORT AfOf(AddressFamily f) { return f == AddressFamily::kIPv4 ? AF_INET : AF_INET6; }

// Copies the address bytes in network order and drops port and scope. Any family other than
// AF_INET6 is read as IPv4, filling only the first 4 bytes and leaving family as IpAddress
// constructs it.
inline IpAddress FromSockaddr(const SOCKADDR_INET& sa) {
  IpAddress ip;
  if (sa.si_family == AF_INET6) {
    ip.family = AddressFamily::kIPv6;
    std::memcpy(ip.bytes.data(), &sa.Ipv6.sin6_addr, 16);
  } else {
    std::memcpy(ip.bytes.data(), &sa.Ipv4.sin_addr, 4);
  }
  return ip;
}

}  // namespace korvix::platform::win32
