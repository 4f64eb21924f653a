// The DNS servers each network adapter uses, and the system's own name resolver: what the
// physical network stack asks when it resolves names outside the tunnel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvix/platform/ip_address.h"
#include "support/error/error.h"

namespace korvix::platform {

struct AdapterDnsServers {
  uint32_t if_index = 0;
  std::vector<IpAddress> servers;  // in the system's order, both families
};

class AdapterDns {
 public:
  virtual ~AdapterDns() = default;
  // The servers of every adapter that has some. Windows: the DNS server list of each adapter
  // (GetAdaptersAddresses), whether set by hand or by DHCP. Linux: each link's servers in
  // systemd-resolved over D-Bus; where resolved does not run, the servers of /etc/resolv.conf,
  // which apply to every link that is up. Loopback servers are left out: a query bound to an
  // adapter cannot reach them. An error when the adapters cannot be listed.
  virtual Result<std::vector<AdapterDnsServers>> List() = 0;
};

AdapterDns& SystemAdapterDns();

class HostLookup {
 public:
  virtual ~HostLookup() = default;
  // The system resolver's addresses for `host` (getaddrinfo, stream sockets, TCP), in its
  // order; empty on any failure and for an empty name. It has no deadline of its own.
  virtual std::vector<IpAddress> Resolve(const std::string& host) = 0;
};

HostLookup& SystemHostLookup();

}  // namespace korvix::platform
