// Route lookups through one interface and the host routes that pin a peer to a physical
// adapter's gateway, for the physical network stack.
#pragma once

#include <cstdint>

#include "korvix/platform/ip_address.h"
#include "korvix/platform/route_table.h"
#include "support/error/error.h"

namespace korvix::platform {

// The route the system would use for one destination.
struct RouteChoice {
  IpPrefix destination;  // the prefix of the matching route
  IpAddress next_hop;    // unspecified when the destination is on the link
  uint32_t interface_index = 0;
  InterfaceId interface_id = 0;
  uint32_t metric = 0;  // the route's own metric (Linux: its priority)
  IpAddress source;     // the local address the system would send from
};

// One host route (/32 or /128) as the physical stack writes it: metric 1, protocol netmgmt.
struct HostRoute {
  IpAddress destination;
  IpAddress next_hop;  // unspecified: on the link
  uint32_t interface_index = 0;
  InterfaceId interface_id = 0;

  friend bool operator==(const HostRoute&, const HostRoute&) = default;
};

class PhysicalRoutes {
 public:
  virtual ~PhysicalRoutes() = default;
  // The best route to `destination` leaving through `if_index`, or over any interface when it
  // is 0. An error of kind kNotFound when there is none. Windows: GetBestRoute2. Linux:
  // RTM_GETROUTE with RTA_OIF and RTM_F_FIB_MATCH, the source from the same lookup without it.
  virtual Result<RouteChoice> BestRoute(const IpAddress& destination, uint32_t if_index) = 0;
  // Whether this process writes host routes. Windows: yes, where the system has the functions
  // for it (Wine has not). Linux: no; the plug-in runs as the desktop user, and a socket bound
  // to a device cannot enter the tunnel anyway.
  virtual bool WritesHostRoutes() const = 0;
  // Adds the route; an error of kind kExists when an equal row is already there.
  virtual Error AddHostRoute(const HostRoute& route) = 0;
  // Deletes exactly that row; kNotFound when it is gone.
  virtual Error DeleteHostRoute(const HostRoute& route) = 0;
};

PhysicalRoutes& SystemPhysicalRoutes();

}  // namespace korvix::platform
