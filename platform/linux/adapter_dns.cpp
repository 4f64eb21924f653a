// Adapter DNS servers from systemd-resolved's per-link lists, else from /etc/resolv.conf, and
// the system resolver through getaddrinfo.
#include "korvix/platform/adapter_dns.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "korvix/platform/interface_dns.h"
#include "korvix/platform/route_table.h"

namespace korvix::platform {

// The "nameserver" lines of a resolv.conf text, loopback addresses left out.
std::vector<IpAddress> ParseResolvConfServers(const std::string& text) {
  std::vector<IpAddress> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value) || key != "nameserver") continue;
    // A zone ("fe80::1%eth0") belongs to one link; the address alone is kept.
    if (size_t pct = value.find('%'); pct != std::string::npos) value.resize(pct);
    auto ip = IpAddress::Parse(value);
    if (ip.ok() && !ip->IsLoopback() && !ip->IsUnspecified()) out.push_back(*ip);
  }
  return out;
}

namespace {

// Judges by the runtime directory alone; a failed stat counts as not running.
bool ResolvedRuns() {
  struct stat st {};
  return ::stat("/run/systemd/resolve", &st) == 0 && S_ISDIR(st.st_mode);
}

class LinuxAdapterDns final : public AdapterDns {
 public:
  // The two sources are never mixed: once ResolvedRuns is true, /etc/resolv.conf is not read, even
  // when no link has a server. One adapter whose servers cannot be read fails the whole list.
  Result<std::vector<AdapterDnsServers>> List() override {
    auto adapters = SystemRouteTable().Adapters();
    if (!adapters.ok()) return adapters.error();
    std::vector<AdapterDnsServers> out;
    if (ResolvedRuns()) {
      for (const Adapter& a : *adapters) {
        auto servers = SystemInterfaceDns().Servers(a.id);
        if (!servers.ok()) return servers.error();
        AdapterDnsServers entry{a.index, {}};
        for (const IpAddress& ip : *servers) {
          if (!ip.IsLoopback() && !ip.IsUnspecified()) entry.servers.push_back(ip);
        }
        // Adapters left without a usable server are omitted, so an entry always holds at least one
        // address.
        if (!entry.servers.empty()) out.push_back(std::move(entry));
      }
      return out;
    }
    // A file that cannot be opened leaves the text empty, which ends in an empty list and not in
    // an error.
    std::ifstream in("/etc/resolv.conf");
    std::stringstream text;
    text << in.rdbuf();
    const std::vector<IpAddress> servers = ParseResolvConfServers(text.str());
    if (servers.empty()) return out;
    for (const Adapter& a : *adapters) {
      // resolv.conf ties no server to a link, so each adapter that is up, loopback aside, gets the
      // same full list.
      if (a.up && a.if_type != kIfTypeLoopback) out.push_back(AdapterDnsServers{a.index, servers});
    }
    return out;
  }
};

class LinuxHostLookup final : public HostLookup {
 public:
  std::vector<IpAddress> Resolve(const std::string& host) override {
    std::vector<IpAddress> out;
    // The system answers an empty name with this machine's own addresses; it names no host.
    if (host.empty()) return out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without one fixed socket type, getaddrinfo would repeat each address for every type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    // A failed look-up and a name without addresses look the same to the caller: an empty list.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return out;
    for (addrinfo* p = res; p; p = p->ai_next) {
      IpAddress ip;
      if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
        std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr, 4);
      } else if (p->ai_family == AF_INET6 && p->ai_addrlen >= sizeof(sockaddr_in6)) {
        ip.family = AddressFamily::kIPv6;
        // Only the 16 address bytes are copied; the scope id of a link-local address is dropped.
        std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
      } else {
        continue;
      }
      out.push_back(ip);
    }
    ::freeaddrinfo(res);
    return out;
  }
};

}  // namespace

AdapterDns& SystemAdapterDns() {
  // Leaving the object alive lets code that runs during static destruction still use the
  // reference.
  static LinuxAdapterDns* dns = new LinuxAdapterDns();  // never destroyed
  return *dns;
}

HostLookup& SystemHostLookup() {
  static LinuxHostLookup* lookup = new LinuxHostLookup();  // never destroyed
  return *lookup;
}

}  // namespace korvix::platform
