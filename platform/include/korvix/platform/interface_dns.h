// DNS servers configured on one interface.
#pragma once

#include <vector>

#include "korvix/platform/ip_address.h"
#include "korvix/platform/route_table.h"
#include "support/error/error.h"

namespace korvix::platform {

class InterfaceDns {
 public:
  virtual ~InterfaceDns() = default;
  // The DNS server addresses of the interface, both families. Windows: the interface's own
  // name-server settings. Linux: the link's servers in systemd-resolved; none when resolved
  // does not run.
  virtual Result<std::vector<IpAddress>> Servers(InterfaceId id) = 0;
  // Sets the interface's DNS servers and search domains of one family to empty lists. Linux:
  // resolved keeps one list per link, so this empties both families and the domains; without
  // resolved there is nothing to clear.
  virtual Error Clear(InterfaceId id, AddressFamily family) = 0;
};

InterfaceDns& SystemInterfaceDns();

}  // namespace korvix::platform
