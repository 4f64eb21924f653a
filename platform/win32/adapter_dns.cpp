// Adapter DNS servers from the adapter list of IP Helper, and the system resolver through
// GetAddrInfoW.
#include "korvix/platform/adapter_dns.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "iphlp.h"

namespace korvix::platform {
namespace {

using namespace win32;

IpAddress FromSockaddr(const sockaddr* sa) {
  IpAddress ip;
  if (sa->sa_family == AF_INET6) {
    ip.family = AddressFamily::kIPv6;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
  } else {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  }
  return ip;
}

class Win32AdapterDns final : public AdapterDns {
 public:
  Result<std::vector<AdapterDnsServers>> List() override {
    std::vector<unsigned char> buf;
    // The adapter nodes and their socket addresses point into buf, which must stay alive and
    // unchanged during the walk.
    const ULONG rc = ReadAdapterAddresses(GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, buf);
    if (rc != NO_ERROR) return Win32Error("list adapters", rc);
    std::vector<AdapterDnsServers> out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
      AdapterDnsServers entry{a->IfIndex, {}};
      for (auto* d = a->FirstDnsServerAddress; d; d = d->Next) {
        const sockaddr* sa = d->Address.lpSockaddr;
        if (!sa || (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)) continue;
        const IpAddress ip = FromSockaddr(sa);
        if (!ip.IsLoopback() && !ip.IsUnspecified()) entry.servers.push_back(ip);
      }
      // An adapter is listed only if a usable server is left and its index is not 0, since the
      // index is what identifies it to the caller.
      if (!entry.servers.empty() && entry.if_index != 0) out.push_back(std::move(entry));
    }
    return out;
  }
};

class Win32HostLookup final : public HostLookup {
 public:
  std::vector<IpAddress> Resolve(const std::string& host) override {
    std::vector<IpAddress> out;
    // The system answers an empty name with this machine's own addresses; it names no host.
    if (host.empty()) return out;
    const std::wstring whost = Widen(host);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the system from returning the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    ADDRINFOW* res = nullptr;
    // A failed lookup gives the same empty list as a name without addresses, so callers cannot
    // tell the two apart.
    if (::GetAddrInfoW(whost.c_str(), nullptr, &hints, &res) != 0 || !res) return out;
    for (ADDRINFOW* p = res; p; p = p->ai_next) {
      if (!p->ai_addr || (p->ai_family != AF_INET && p->ai_family != AF_INET6)) continue;
      if (p->ai_addrlen > sizeof(SOCKADDR_STORAGE)) continue;
      out.push_back(FromSockaddr(p->ai_addr));
    }
    ::FreeAddrInfoW(res);
    return out;
  }
};

}  // namespace

AdapterDns& SystemAdapterDns() {
  static Win32AdapterDns* dns = new Win32AdapterDns();  // never destroyed
  return *dns;
}

HostLookup& SystemHostLookup() {
  static Win32HostLookup* lookup = new Win32HostLookup();  // never destroyed
  return *lookup;
}

}  // namespace korvix::platform
