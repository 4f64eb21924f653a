// The system's network interfaces and routing table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvix/platform/ip_address.h"
#include "support/error/error.h"

namespace korvix::platform {

// Identifies one interface for as long as it exists. Windows: the interface LUID. Linux: the
// interface index (ifindex).
using InterfaceId = uint64_t;

// Interface types, numbered as Windows numbers them (IANA ifType).
inline constexpr uint32_t kIfTypeOther = 1;
inline constexpr uint32_t kIfTypeEthernet = 6;
inline constexpr uint32_t kIfTypePpp = 23;
inline constexpr uint32_t kIfTypeLoopback = 24;
inline constexpr uint32_t kIfTypePropVirtual = 53;
inline constexpr uint32_t kIfTypeWifi = 71;
inline constexpr uint32_t kIfTypeTunnel = 131;
inline constexpr uint32_t kIfTypeMobile = 243;   // mobile broadband (WWAN)
inline constexpr uint32_t kIfTypeMobile2 = 244;  // mobile broadband, 3GPP2

struct Adapter {
  InterfaceId id = 0;
  uint32_t index = 0;               // interface index
  std::string name;                 // Windows: the friendly name (alias). Linux: the link name.
  std::string description;          // Windows: the interface description. Linux: IFLA_IFALIAS.
  uint32_t if_type = kIfTypeOther;  // Linux: loopback, tunnel (ARPHRD_NONE, tun, wireguard...),
                                    // Wi-Fi (a wireless phy or device type "wlan"), mobile
                                    // (device type "wwan"), else Ethernet
  bool up = false;                  // operational state up (Linux: IFF_UP and IFF_RUNNING)
  // What kind of tunnel or virtual link it is. Linux: IFLA_INFO_KIND ("tun", "wireguard",
  // "veth"...; empty for plain devices). Windows: the tunnel type of a tunnel interface
  // ("direct", "6to4", "isatap", "teredo", "iphttps", "other"); empty for other interfaces.
  std::string kind;
  // The interface's own metric per family; absent when the family is not enabled on it.
  // Windows: as the adapter list (GetAdaptersAddresses) gives them; an interface that list
  // leaves out (a filter module, a WAN miniport, another hidden row) has neither, and so is no
  // IP adapter (IsIpAdapter). Linux has no interface metric: 0 for both families.
  std::optional<uint32_t> metric_v4;
  std::optional<uint32_t> metric_v6;
};

// True when the interface is an adapter of the IP stack: one family at least is enabled on it.
inline bool IsIpAdapter(const Adapter& a) {
  return a.metric_v4.has_value() || a.metric_v6.has_value();
}

// The route protocol Windows gives rows made by hand or by a program (MIB_IPPROTO_NETMGMT).
inline constexpr uint32_t kRouteProtocolNetmgmt = 3;

struct Route {
  IpPrefix destination;
  IpAddress next_hop;  // unspecified for an on-link route
  InterfaceId interface_id = 0;
  uint32_t interface_index = 0;
  uint32_t metric = 0;  // Windows: the route metric. Linux: the route priority.
  // A host, local or broadcast route the system itself adds for an address of the interface
  // (Linux: a route of the "local" table of type local or broadcast). Windows reports such
  // routes as ordinary rows; false there.
  bool system_made = false;
  uint32_t table = 0;  // Linux routing table id; 0 on Windows
  // Windows: the row's protocol (kRouteProtocolNetmgmt for rows written by hand or by a
  // program). Linux: 0; its protocol numbers mean something else.
  uint32_t protocol = 0;
};

// A policy routing rule (Linux); Windows has none.
struct RoutingRule {
  AddressFamily family = AddressFamily::kIPv4;
  uint32_t table = 0;
  uint32_t priority = 0;
  std::string in_interface;  // the interface name a rule matches on, kept while it is absent
  std::string out_interface;
  std::string system_form;  // the system's own description, handed back to delete the rule
};

class RouteTable {
 public:
  virtual ~RouteTable() = default;

  // Every policy routing rule of one family (none where the system has no such rules).
  virtual Result<std::vector<RoutingRule>> Rules(AddressFamily family) {
    (void)family;
    return std::vector<RoutingRule>{};
  }
  // Deletes one rule as Rules returned it.
  virtual Error DeleteRule(const RoutingRule& rule) {
    (void)rule;
    return Error::New("routing rules are not supported here");
  }

  // Every route of one family, in the system's order. Linux: the main and local tables (and
  // any other table), one route per next hop of a multipath route.
  virtual Result<std::vector<Route>> Routes(AddressFamily family) = 0;
  // Deletes one route as Routes returned it.
  virtual Error DeleteRoute(const Route& route) = 0;

  // Every interface the system lists.
  virtual Result<std::vector<Adapter>> Adapters() = 0;
  // One interface; an error of kind kNotFound when it does not exist.
  virtual Result<Adapter> AdapterById(InterfaceId id) = 0;

  // The routes of one family whose destination prefix length is 0, in table order.
  Result<std::vector<Route>> DefaultRoutes(AddressFamily family);
  // Every route of one family through the interface.
  Result<std::vector<Route>> RoutesOf(AddressFamily family, InterfaceId id);
};

RouteTable& SystemRouteTable();

}  // namespace korvix::platform
