// Per-interface DNS servers through GetInterfaceDnsSettings / SetInterfaceDnsSettings.
#include "korvix/platform/interface_dns.h"

#include "iphlp.h"

namespace korvix::platform {
namespace {

using namespace win32;

// Reads and clears the DNS servers of one interface through IP Helper functions looked up at run
// time. Callers name an interface by its LUID, but the DNS calls take a GUID, so Servers and Clear
// both convert it here first. Each entry point is tested for null before use, and a missing one
// becomes an error result.
Result<GUID> GuidOf(InterfaceId id) {
  const IpHelper& h = Iphlp();
  if (!h.ConvertInterfaceLuidToGuid) return Missing("ConvertInterfaceLuidToGuid");
  NET_LUID luid{};
  luid.Value = id;
  GUID g{};
  DWORD rc = h.ConvertInterfaceLuidToGuid(&luid, &g);
  if (rc != NO_ERROR) return Win32Error("interface GUID", rc);
  return g;
}

// The name-server setting is a list separated by commas or blanks.
void AddServers(const wchar_t* list, std::vector<IpAddress>& out) {
  if (!list) return;
  std::string all = Narrow(list);
  size_t i = 0;
  while (i < all.size()) {
    size_t j = all.find_first_of(", ;", i);
    if (j == std::string::npos) j = all.size();
    if (j > i) {
      auto ip = IpAddress::Parse(all.substr(i, j - i));
      if (ip.ok()) out.push_back(*ip);
    }
    i = j + 1;
  }
}

class Win32InterfaceDns final : public InterfaceDns {
 public:
  Result<std::vector<IpAddress>> Servers(InterfaceId id) override {
    const IpHelper& h = Iphlp();
    if (!h.GetInterfaceDnsSettings || !h.FreeInterfaceDnsSettings) {
      return Missing("GetInterfaceDnsSettings");
    }
    auto guid = GuidOf(id);
    if (!guid.ok()) return guid.error();
    std::vector<IpAddress> out;
    // One call reports one family, so IPv4 servers (flag 0) come first and IPv6 ones follow. A
    // failure in either pass returns the error and drops what was collected.
    for (ULONG64 family_flag : {ULONG64(0), kDnsSettingIpv6}) {
      DnsInterfaceSettings s{};
      s.Version = kDnsInterfaceSettingsVersion1;
      s.Flags = family_flag;
      DWORD rc = h.GetInterfaceDnsSettings(*guid, &s);
      if (rc != NO_ERROR) return Win32Error("read interface DNS", rc);
      AddServers(s.NameServer, out);
      // The system allocated the strings in s, so they are released only after AddServers has
      // parsed them into out.
      h.FreeInterfaceDnsSettings(&s);
    }
    return out;
  }

  Error Clear(InterfaceId id, AddressFamily family) override {
    const IpHelper& h = Iphlp();
    if (!h.SetInterfaceDnsSettings) return Missing("SetInterfaceDnsSettings");
    auto guid = GuidOf(id);
    if (!guid.ok()) return guid.error();
    // NameServer and SearchList are non-const pointers, so they need a writable array, not a
    // literal.
    wchar_t empty[1] = {0};
    DnsInterfaceSettings s{};
    s.Version = kDnsInterfaceSettingsVersion1;
    // Flags tell the system which members to apply: 0x2 | 0x4 = 6 for IPv4, and 7 with the IPv6
    // bit.
    s.Flags = kDnsSettingNameServer | kDnsSettingSearchList |
              (family == AddressFamily::kIPv6 ? kDnsSettingIpv6 : 0);
    s.NameServer = empty;
    s.SearchList = empty;
    DWORD rc = h.SetInterfaceDnsSettings(*guid, &s);
    if (rc != NO_ERROR) return Win32Error("clear interface DNS", rc);
    return {};
  }
};

}  // namespace

InterfaceDns& SystemInterfaceDns() {
  static Win32InterfaceDns* dns = new Win32InterfaceDns();  // never destroyed
  return *dns;
}

}  // namespace korvix::platform
