// Recovery's adapter: proves that the adapter a record names is still the helper's own and
// holds only what the helper's tunnel put there, strips it, and checks that nothing is left.
#include "engine_helper/recovery/recovery.h"

namespace korvix::recovery {
namespace {

using platform::AddressFamily;
using platform::IpAddress;
using platform::IpPrefix;

const IpPrefix& TunSubnet() {
  static const IpPrefix p = *IpPrefix::Parse("10.0.0.0/24");
  return p;
}

bool InSubnet(const IpPrefix& subnet, const IpAddress& a) {
  if (a.family != subnet.address.family) return false;
  IpPrefix host{a, subnet.length};
  return host.Masked().address == subnet.address;
}

// Routes the helper's own tunnel leaves on the adapter: default routes, the on-link and host
// routes of 10.0.0.1/24, link-local and multicast routes, and the routes the system itself adds
// for that address (the subnet broadcast and the limited broadcast; on Linux the local and
// broadcast routes of the local table).
bool AllowedBefore(const platform::Route& r) {
  const IpPrefix& d = r.destination;
  if (d.length == 0) return true;
  std::string text = d.ToString();
  if (text == "10.0.0.0/24" || text == "10.0.0.1/32") return true;
  if (d.address.IsLinkLocalUnicast() || d.address.IsMulticast()) return true;
  if (text == "10.0.0.255/32" || text == "255.255.255.255/32") return true;
  if (r.system_made && InSubnet(TunSubnet(), d.address)) return true;
  return false;
}

}  // namespace

SystemAdapter& systemAdapter() {
  static SystemAdapter* adapter =
      new SystemAdapter(desktop_tun::SystemNetwork(), platform::SystemTunPlatform());
  return *adapter;
}

Error SystemAdapter::checkState(platform::InterfaceId id, const Record& record, Phase phase) {
  auto servers = network_.dns->Servers(id);
  if (!servers.ok()) return servers.error();
  for (const IpAddress& s : *servers) {
    if (phase == Phase::kAfter || record.dns.size() != 1 || s.ToString() != record.dns[0]) {
      return Error::New("adapter DNS changed");
    }
  }
  for (AddressFamily family : {AddressFamily::kIPv4, AddressFamily::kIPv6}) {
    auto routes = network_.routes->RoutesOf(family, id);
    if (!routes.ok()) return routes.error();
    for (const platform::Route& r : *routes) {
      if (phase == Phase::kAfter) return Error::New("adapter route remains");
      if (!AllowedBefore(r)) return Error::New("adapter routes changed");
    }
    auto addresses = network_.addresses->AddressesOf(family, id);
    if (!addresses.ok()) return addresses.error();
    for (const platform::UnicastAddress& a : *addresses) {
      if (phase == Phase::kAfter) return Error::New("adapter addresses changed");
      if (!(a.address == IpAddress::V4(10, 0, 0, 1) || a.address.IsLinkLocalUnicast())) {
        return Error::New("adapter addresses changed");
      }
    }
  }
  return {};
}

namespace {

// The identity check: the adapter of the record's name, when it exists, must be the one the
// record's helper created. Looked up without attaching, so that a refused recovery changes
// nothing.
Result<std::optional<platform::TunAdapterInfo>> IdentifiedAdapter(
    const desktop_tun::Network& network, const platform::TunPlatform& platform,
    const Record& record) {
  auto info = network.driver->Inspect(record.name);
  if (!info.ok()) return info.error();
  if (!*info) return info;
  const platform::TunAdapterInfo& a = **info;
  bool same = a.alias == record.name && a.description == "KorvixVPN " + record.id + " Tunnel";
  if (same && platform.has_guid) {
    auto want = desktop_tun::AdapterGuid(record.name);
    if (!want.ok()) return want.error();
    same = a.guid && *a.guid == *want;
  }
  if (!same) return Error::New("adapter identity changed");
  return info;
}

// Policy rules that name the journaled adapter: the core adds them with its own routing table,
// and they outlive the adapter (the kernel keeps a rule's interface name when the link goes).
Result<std::vector<platform::RoutingRule>> RulesNaming(const desktop_tun::Network& network,
                                                       const std::string& name) {
  std::vector<platform::RoutingRule> out;
  for (AddressFamily family : {AddressFamily::kIPv4, AddressFamily::kIPv6}) {
    auto rules = network.routes->Rules(family);
    if (!rules.ok()) return rules.error();
    for (platform::RoutingRule& r : *rules) {
      if (r.in_interface == name || r.out_interface == name) out.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace

Error SystemAdapter::Restore(const Record& record) {
  auto adapter = IdentifiedAdapter(network_, platform_, record);
  if (!adapter.ok()) return adapter.error();
  if (*adapter) {
    platform::InterfaceId id = (*adapter)->id;
    if (Error e = checkState(id, record, Phase::kBefore); !e.ok()) return e;
    if (Error e = desktop_tun::StripInterface(network_, id, true); !e.ok()) return e;
    if (Error e = checkState(id, record, Phase::kAfter); !e.ok()) return e;
    // The adapter did not exist before the helper made it: it goes too, also when another
    // process still holds it open.
    if (record.beforeAbsent) {
      if (Error e = network_.driver->Remove(**adapter); !e.ok()) return e;
    }
  }
  auto rules = RulesNaming(network_, record.name);
  if (!rules.ok()) return rules.error();
  for (const platform::RoutingRule& r : *rules) {
    Error e = network_.routes->DeleteRule(r);
    if (!e.ok() && e.kind() != ErrorKind::kNotFound) return e;
  }
  return {};
}

Error SystemAdapter::Verify(const Record& record) {
  auto adapter = IdentifiedAdapter(network_, platform_, record);
  if (!adapter.ok()) return adapter.error();
  if (*adapter) {
    if (Error e = checkState((*adapter)->id, record, Phase::kAfter); !e.ok()) return e;
  }
  auto rules = RulesNaming(network_, record.name);
  if (!rules.ok()) return rules.error();
  if (!rules->empty()) return Error::New("adapter rule remains");
  return {};
}

}  // namespace korvix::recovery
