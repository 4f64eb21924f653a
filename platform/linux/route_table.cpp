// Routes and interfaces over rtnetlink.
#include "korvix/platform/route_table.h"

#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include "rtnetlink.h"

namespace korvix::platform {
namespace linux_backend {

// Each call reads the links afresh over its own socket. On an error the links gathered so far are
// dropped, so callers get the full list or none.
Result<std::vector<LinkInfo>> DumpLinks() {
  Rtnetlink nl;
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  NlRequest req(RTM_GETLINK, 0, &ifi, sizeof ifi);
  std::vector<LinkInfo> out;
  Error e = nl.Dump(req, [&](const nlmsghdr* h) {
    if (h->nlmsg_type != RTM_NEWLINK) return;
    const ifinfomsg* m = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
    NlAttrs attrs = NlAttrs::Parse(IFLA_RTA(m), IFLA_PAYLOAD(h));
    LinkInfo link;
    link.index = static_cast<uint32_t>(m->ifi_index);
    link.flags = m->ifi_flags;
    link.arp_type = m->ifi_type;
    link.name = AttrString(attrs.get(IFLA_IFNAME));
    link.alias = AttrString(attrs.get(IFLA_IFALIAS));
    // The driver's kind, such as wireguard, lies one level down, inside the nested attributes;
    // IfTypeOf compares it with its tunnel names.
    if (const rtattr* info = attrs.get(IFLA_LINKINFO)) {
      NlAttrs nested =
          NlAttrs::Parse(static_cast<const rtattr*>(RTA_DATA(info)), RTA_PAYLOAD(info));
      link.kind = AttrString(nested.get(IFLA_INFO_KIND));
    }
    out.push_back(std::move(link));
  });
  if (!e.ok()) return Error::Wrap("list links", e);
  return out;
}

// The alias is sent by its length, without a terminating null. DumpLinks reads it back, and
// ToAdapter shows it as the description.
Error SetLinkAlias(uint32_t index, const std::string& alias) {
  Rtnetlink nl;
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = static_cast<int>(index);
  NlRequest req(RTM_SETLINK, 0, &ifi, sizeof ifi);
  req.AddAttr(IFLA_IFALIAS, alias.data(), alias.size());
  return nl.Call(req, "set link alias");
}

// The index alone selects the link; its name and kind are not compared, so the caller must be sure
// that the index still belongs to the link it means.
Error DeleteLink(uint32_t index) {
  Rtnetlink nl;
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = static_cast<int>(index);
  NlRequest req(RTM_DELLINK, 0, &ifi, sizeof ifi);
  return nl.Call(req, "delete link");
}

}  // namespace linux_backend

namespace {

using namespace linux_backend;

int AfOf(AddressFamily f) { return f == AddressFamily::kIPv4 ? AF_INET : AF_INET6; }

// The family must be set before size() is asked for. A payload longer than the address is cut, and
// a missing attribute, as with the destination of a default route, copies nothing.
IpAddress FromBytes(AddressFamily f, const rtattr* a) {
  IpAddress ip;
  ip.family = f;
  if (a) {
    size_t n = std::min<size_t>(RTA_PAYLOAD(a), ip.size());
    std::memcpy(ip.bytes.data(), RTA_DATA(a), n);
  }
  return ip;
}

// The DEVTYPE line of the link's uevent ("wlan", "wwan", "bridge"...); empty when it has none.
std::string DevType(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/uevent");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  }
  return {};
}

// The order of the tests decides the result. The driver's kind comes before the link type because
// gretap and vxlan carry Ethernet headers and would otherwise pass for Ethernet. A bridge matches
// no kind here, its DEVTYPE is neither wlan nor wwan, and its link type is ARPHRD_ETHER, so it
// ends as kIfTypeEthernet.
uint32_t IfTypeOf(const LinkInfo& link) {
  if (link.flags & IFF_LOOPBACK) return kIfTypeLoopback;
  static const char* const kTunnelKinds[] = {"tun",    "wireguard", "ipip",   "gre",    "sit",
                                             "ip6tnl", "vti",       "ip6gre", "gretap", "vxlan"};
  for (const char* k : kTunnelKinds) {
    if (link.kind == k) return kIfTypeTunnel;
  }
  // The name becomes part of a path under /sys/class/net: a slash in it would lead elsewhere, and
  // an empty name would not lead to a device's folder.
  const bool plain_name = !link.name.empty() && link.name.find('/') == std::string::npos;
  // Mobile broadband links carry raw IP (no link header), so the device type must be asked
  // before the link type would call them tunnels.
  if (plain_name) {
    const std::string devtype = DevType(link.name);
    if (devtype == "wlan") return kIfTypeWifi;
    if (devtype == "wwan") return kIfTypeMobile;
  }
  // Catches tunnels whose kind is not in the list above, such as PPP links.
  switch (link.arp_type) {
    case ARPHRD_NONE:
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_IPGRE:
    case ARPHRD_SIT:
    case ARPHRD_PPP:
      return kIfTypeTunnel;
    default:
      break;
  }
  struct stat st {};
  // Some Wi-Fi links set no DEVTYPE but still have this folder. Without the test they would be
  // taken for Ethernet, as their link type is the same.
  if (plain_name && ::stat(("/sys/class/net/" + link.name + "/wireless").c_str(), &st) == 0) {
    return kIfTypeWifi;
  }
  return link.arp_type == ARPHRD_ETHER ? kIfTypeEthernet : kIfTypeOther;
}

Adapter ToAdapter(const LinkInfo& link) {
  Adapter a;
  a.id = link.index;
  a.index = link.index;
  a.name = link.name;
  a.description = link.alias;
  a.kind = link.kind;
  a.if_type = IfTypeOf(link);
  // IFF_UP only says that the link was switched on; IFF_RUNNING that it can carry traffic. A
  // network card without its cable has the first but not the second, and counts as down.
  a.up = (link.flags & IFF_UP) && (link.flags & IFF_RUNNING);
  // Linux has no metric per interface; the metric belongs to each route, where Routes reads it.
  a.metric_v4 = 0;
  a.metric_v6 = 0;
  return a;
}

class LinuxRouteTable final : public RouteTable {
 public:
  // Returns the routes of all tables, not only the main one; each carries its table number so that
  // DeleteRoute can find it again.
  Result<std::vector<Route>> Routes(AddressFamily family) override {
    Rtnetlink nl;
    rtmsg rt{};
    rt.rtm_family = static_cast<unsigned char>(AfOf(family));
    NlRequest req(RTM_GETROUTE, 0, &rt, sizeof rt);
    std::vector<Route> out;
    Error e = nl.Dump(req, [&](const nlmsghdr* h) {
      if (h->nlmsg_type != RTM_NEWROUTE) return;
      const rtmsg* m = static_cast<const rtmsg*>(NLMSG_DATA(h));
      // Cloned entries are cached results of lookups, not configured routes.
      if (m->rtm_family != AfOf(family) || (m->rtm_flags & RTM_F_CLONED)) return;
      NlAttrs attrs = NlAttrs::Parse(RTM_RTA(m), RTM_PAYLOAD(h));
      Route r;
      r.destination.address = FromBytes(family, attrs.get(RTA_DST));
      r.destination.length = m->rtm_dst_len;
      r.next_hop = FromBytes(family, attrs.get(RTA_GATEWAY));
      r.metric = AttrU32(attrs.get(RTA_PRIORITY));
      // The header field is one byte, so a table such as 1000 fits only in the attribute, which
      // therefore goes first.
      r.table = attrs.get(RTA_TABLE) ? AttrU32(attrs.get(RTA_TABLE)) : m->rtm_table;
      // The kernel itself keeps these entries for the machine's own addresses. Both conditions
      // count: a route of such a type in another table is not marked.
      r.system_made =
          r.table == RT_TABLE_LOCAL &&
          (m->rtm_type == RTN_LOCAL || m->rtm_type == RTN_BROADCAST || m->rtm_type == RTN_ANYCAST);
      if (const rtattr* mp = attrs.get(RTA_MULTIPATH)) {
        // One route per next hop, so that each can be matched to its interface.
        const rtnexthop* nh = static_cast<const rtnexthop*>(RTA_DATA(mp));
        int len = static_cast<int>(RTA_PAYLOAD(mp));
        while (len >= static_cast<int>(sizeof(rtnexthop)) && nh->rtnh_len >= sizeof(rtnexthop) &&
               nh->rtnh_len <= len) {
          // The copy keeps destination, metric and table. A default route with hops through
          // interfaces 2 and 3 thus becomes two entries that differ only in interface and next
          // hop.
          Route one = r;
          one.interface_id = one.interface_index = static_cast<uint32_t>(nh->rtnh_ifindex);
          NlAttrs na = NlAttrs::Parse(RTNH_DATA(nh), nh->rtnh_len - sizeof(rtnexthop));
          one.next_hop = FromBytes(family, na.get(RTA_GATEWAY));
          out.push_back(one);
          len -= RTNH_ALIGN(nh->rtnh_len);
          nh = RTNH_NEXT(nh);
        }
        // Going on would add one more entry without an interface of its own, as the hops hold
        // that.
        return;
      }
      r.interface_index = AttrU32(attrs.get(RTA_OIF));
      r.interface_id = r.interface_index;
      out.push_back(r);
    });
    if (!e.ok()) return Error::Wrap(std::string("read ") + FamilyName(family) + " routes", e);
    return out;
  }

  Result<std::vector<RoutingRule>> Rules(AddressFamily family) override {
    Rtnetlink nl;
    fib_rule_hdr hdr{};
    hdr.family = static_cast<unsigned char>(AfOf(family));
    NlRequest req(RTM_GETRULE, 0, &hdr, sizeof hdr);
    std::vector<RoutingRule> out;
    Error e = nl.Dump(req, [&](const nlmsghdr* h) {
      // The length is checked before the rule header is read from the message.
      if (h->nlmsg_type != RTM_NEWRULE || h->nlmsg_len < NLMSG_LENGTH(sizeof(fib_rule_hdr))) {
        return;
      }
      const fib_rule_hdr* m = static_cast<const fib_rule_hdr*>(NLMSG_DATA(h));
      if (m->family != AfOf(family)) return;
      const rtattr* first = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(m) +
                                                            NLMSG_ALIGN(sizeof(fib_rule_hdr)));
      // What is left after both headers: of a 40-byte message, 16 bytes of netlink header and 12
      // of rule header leave 12 for attributes.
      NlAttrs attrs =
          NlAttrs::Parse(first, h->nlmsg_len - NLMSG_LENGTH(NLMSG_ALIGN(sizeof(fib_rule_hdr))));
      RoutingRule r;
      r.family = family;
      r.table = attrs.get(FRA_TABLE) ? AttrU32(attrs.get(FRA_TABLE)) : m->table;
      // A rule without the attribute has priority 0, which is tried first.
      r.priority = attrs.get(FRA_PRIORITY) ? AttrU32(attrs.get(FRA_PRIORITY)) : 0;
      if (attrs.get(FRA_IFNAME)) r.in_interface = AttrString(attrs.get(FRA_IFNAME));
      if (attrs.get(FRA_OIFNAME)) r.out_interface = AttrString(attrs.get(FRA_OIFNAME));
      // Keeps all that follows the netlink header, unparsed. DeleteRule sends it back, so
      // conditions that are not decoded here, such as a packet mark, still help to select the
      // right rule.
      r.system_form.assign(static_cast<const char*>(NLMSG_DATA(h)), h->nlmsg_len - NLMSG_HDRLEN);
      out.push_back(std::move(r));
    });
    if (!e.ok()) return Error::Wrap(std::string("read ") + FamilyName(family) + " rules", e);
    return out;
  }

  Error DeleteRule(const RoutingRule& rule) override {
    // A rule that did not come from Rules has no stored form, and there would be nothing to select
    // it by.
    if (rule.system_form.size() < sizeof(fib_rule_hdr)) return Error::New("delete rule: no rule");
    Rtnetlink nl;
    // The rule as the system described it: the same header and attributes select it.
    NlRequest req(RTM_DELRULE, 0, rule.system_form.data(), rule.system_form.size());
    if (Error e = nl.Call(req, "delete rule"); !e.ok()) return Error::Wrap("delete rule", e);
    return {};
  }

  // Rebuilds the selection from the fields that Routes filled in. Attributes are left out where
  // the route has no value, so the kernel does not compare them.
  Error DeleteRoute(const Route& route) override {
    AddressFamily family = route.destination.address.family;
    Rtnetlink nl;
    rtmsg rt{};
    rt.rtm_family = static_cast<unsigned char>(AfOf(family));
    rt.rtm_dst_len = route.destination.length;
    // Table 254 fits the one-byte field; 1000 does not, so the field says unspecified and
    // RTA_TABLE below carries the number.
    rt.rtm_table =
        static_cast<unsigned char>(route.table < 256 ? route.table : unsigned(RT_TABLE_UNSPEC));
    // In a delete request this scope matches any scope; 0 would mean global and miss on-link
    // routes.
    rt.rtm_scope = RT_SCOPE_NOWHERE;
    NlRequest req(RTM_DELROUTE, 0, &rt, sizeof rt);
    req.AddU32(RTA_TABLE, route.table);
    // A default route has length 0 and is selected without a destination.
    if (route.destination.length > 0) {
      req.AddAttr(RTA_DST, route.destination.address.bytes.data(),
                  route.destination.address.size());
    }
    if (route.interface_index) req.AddU32(RTA_OIF, route.interface_index);
    if (!route.next_hop.IsUnspecified()) {
      req.AddAttr(RTA_GATEWAY, route.next_hop.bytes.data(), route.next_hop.size());
    }
    // A nonzero metric tells apart routes to the same destination that otherwise match.
    req.AddU32(RTA_PRIORITY, route.metric);
    if (Error e = nl.Call(req, "delete route"); !e.ok()) {
      return Error::Wrap("delete route " + route.destination.ToString(), e);
    }
    return {};
  }

  Result<std::vector<Adapter>> Adapters() override {
    auto links = DumpLinks();
    if (!links.ok()) return links.error();
    std::vector<Adapter> out;
    for (const LinkInfo& l : *links) out.push_back(ToAdapter(l));
    return out;
  }

  // Searches a fresh dump of all links. An id that is not there gives kNotFound, while a failed
  // dump keeps its own error, so callers can tell a vanished interface from a failed query.
  Result<Adapter> AdapterById(InterfaceId id) override {
    auto links = DumpLinks();
    if (!links.ok()) return links.error();
    for (const LinkInfo& l : *links) {
      if (l.index == id) return ToAdapter(l);
    }
    return Error::New("interface " + std::to_string(id) + " not found", ErrorKind::kNotFound);
  }
};

}  // namespace

// One shared object without state of its own: each query or change opens its own Rtnetlink.
RouteTable& SystemRouteTable() {
  static LinuxRouteTable* table = new LinuxRouteTable();  // never destroyed
  return *table;
}

}  // namespace korvix::platform
