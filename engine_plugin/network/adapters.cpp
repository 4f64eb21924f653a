/*
 * Reads the adapter, address and route tables to decide which physical adapter should carry
 * traffic, and pins IPv4 peers to it with host routes. One shared filter drops loopback, tunnel,
 * virtual and down adapters before the selectors rank the rest by metric, prefix length and index,
 * with index 0 meaning none throughout. Pinning builds on the tunnel-free choice and the next-hop
 * search, then changes the table under a per-peer lock and checks the result. Decisions and
 * failures along the way are reported as plug-in events.
 */
#include "engine_plugin/network/adapters.h"

#include <algorithm>

#include "engine_plugin/core/plugin_events.h"
#include "platform/common/adapter_tokens.h"
#include "support/text/text.h"

namespace korvix_engine::network {
namespace {

using platform::AddressFamily;
using platform::IpAddress;
using platform::IpPrefix;

constexpr uint32_t kIfTypeLoopback = platform::kIfTypeLoopback;
constexpr uint32_t kIfTypeTunnel = platform::kIfTypeTunnel;

void Event(const std::string& text) { ReportPluginEvent(text); }

std::string ErrorCode(const Error& e) { return std::to_string(e.system_code()); }

bool Contains(const IpPrefix& prefix, const IpAddress& ip) {
  if (prefix.address.family != ip.family || prefix.length > ip.size() * 8) return false;
  return IpPrefix{ip, prefix.length}.Masked().address == prefix.Masked().address;
}

bool HasAddress(const std::vector<platform::UnicastAddress>& addresses,
                const platform::Adapter& adapter) {
  return std::any_of(addresses.begin(), addresses.end(), [&](const platform::UnicastAddress& a) {
    return platform::IsAddressOf(a, adapter);
  });
}

// The pointer leads into the caller's vector and is valid only while that vector lives unchanged.
const platform::Adapter* FindAdapter(const std::vector<platform::Adapter>& adapters,
                                     uint32_t index) {
  for (const platform::Adapter& a : adapters) {
    if (a.index == index) return &a;
  }
  return nullptr;
}

// An adapter without a metric for the family counts as 0, so it adds nothing to the route's own
// metric.
uint64_t InterfaceMetric(const platform::Adapter& a, AddressFamily family) {
  const auto& m = family == AddressFamily::kIPv4 ? a.metric_v4 : a.metric_v6;
  return m.value_or(0);
}

// The prefix length is not carried over, so this suits only rows already known to be /32, as those
// accepted by IsExcludeRow are.
platform::HostRoute RowAsHostRoute(const platform::Route& r) {
  platform::HostRoute h;
  h.destination = r.destination.address;
  h.next_hop = r.next_hop;
  h.interface_index = r.interface_index;
  h.interface_id = r.interface_id;
  return h;
}

// A row as this stack writes exclude routes: the peer's /32 with metric 1 and protocol netmgmt.
// Rows of an earlier run are recognised the same way as this run's.
bool IsExcludeRow(const platform::Route& r, const IpAddress& peer) {
  return peer.family == AddressFamily::kIPv4 && r.destination.address == peer &&
         r.destination.length == 32 && r.protocol == platform::kRouteProtocolNetmgmt &&
         r.metric == 1;
}

// The adapter's most specific route to the peer in the table, exclude routes and the system's
// local rows left out.
const platform::Route* BestRowThrough(const std::vector<platform::Route>& routes, uint32_t index,
                                      const IpAddress& peer) {
  const platform::Route* best = nullptr;
  for (const platform::Route& r : routes) {
    if (r.interface_index != index || r.system_made || !Contains(r.destination, peer)) continue;
    if (IsExcludeRow(r, peer)) continue;
    if (!best || r.destination.length > best->destination.length ||
        (r.destination.length == best->destination.length && r.metric < best->metric))
      best = &r;
  }
  return best;
}

}  // namespace

const std::array<std::string_view, 27> kVirtualAdapterNameTokens =
    platform::AdapterNames(platform::kVirtualAdapterTokens);

const std::array<std::string_view, 27> kVirtualAdapterDescriptionTokens =
    platform::AdapterDescriptions(platform::kVirtualAdapterTokens);

// A new token needs the array size raised here and in the header. Tokens match anywhere in a name
// or description, so a short one can catch unrelated adapters.
const std::array<std::string_view, 10> kTunnelAdapterTokens = {
    "wintun",    "tap-windows", "tap-win",   "wireguard",       "openvpn",
    "softether", "zerotier",    "tailscale", "cloudflare warp", "korvix"};

bool ContainsTokenNoCase(std::string_view text, std::string_view token) {
  return !token.empty() && korvix::text::ContainsFoldAscii(text, token);
}

bool IsVirtualOrTunnelAdapter(const platform::Adapter* a) {
  // A null adapter counts as unusable, so a failed lookup cannot pass for a physical adapter.
  if (!a) return true;
  if (a->if_type == kIfTypeLoopback || a->if_type == kIfTypeTunnel) return true;
  if (!a->up) return true;
  // Each list is tried against its own field only: name tokens on the name, description tokens on
  // the description.
  for (std::string_view t : kVirtualAdapterNameTokens) {
    if (ContainsTokenNoCase(a->name, t)) return true;
  }
  for (std::string_view t : kVirtualAdapterDescriptionTokens) {
    if (ContainsTokenNoCase(a->description, t)) return true;
  }
  return false;
}

Result<std::vector<platform::Adapter>> ListIpAdapters(PhysicalEnv& env) {
  auto all = env.tables->Adapters();
  if (all.ok()) {
    std::erase_if(*all, [](const platform::Adapter& a) { return !platform::IsIpAdapter(a); });
  }
  return all;
}

bool DetectTunnelAdapters(PhysicalEnv& env, bool* tunnel_like_up, bool* own_tunnel_up) {
  // Either pointer may be null. Both flags are cleared before the listing, so a failure cannot
  // leave old values behind.
  if (tunnel_like_up) *tunnel_like_up = false;
  if (own_tunnel_up) *own_tunnel_up = false;
  auto adapters = ListIpAdapters(env);
  if (!adapters.ok()) return false;
  for (const platform::Adapter& a : *adapters) {
    if (!a.up) continue;
    bool tunnel_like = a.if_type == kIfTypeTunnel;
    for (std::string_view t : kTunnelAdapterTokens) {
      // The interface type alone is enough, and the first matching token ends the search.
      if (tunnel_like) break;
      tunnel_like = ContainsTokenNoCase(a.description, t) || ContainsTokenNoCase(a.name, t);
    }
    if (tunnel_like && tunnel_like_up) *tunnel_like_up = true;
    if (a.if_type != kIfTypeLoopback &&
        (ContainsTokenNoCase(a.description, "korvix") || ContainsTokenNoCase(a.name, "korvix")) &&
        own_tunnel_up)
      *own_tunnel_up = true;
  }
  return true;
}

// Pairs each usable adapter with its IPv4 default routes. A failed table read or no usable adapter
// gives an empty list and an event, so callers cannot tell the cases apart by the result. An
// adapter with two default routes appears twice.
std::vector<EgressCandidate> ListEgressCandidates(PhysicalEnv& env, bool report_events) {
  auto adapters = ListIpAdapters(env);
  if (!adapters.ok()) {
    Event("egress_adapter_enumeration_failed winError=" + ErrorCode(adapters.error()));
    return {};
  }
  auto addresses = env.tables->Addresses(AddressFamily::kIPv4);
  if (!addresses.ok()) {
    Event("egress_adapter_enumeration_failed winError=" + ErrorCode(addresses.error()));
    return {};
  }
  std::vector<std::pair<uint32_t, uint64_t>> pairs;
  for (const platform::Adapter& a : *adapters) {
    // The adapter needs an IPv4 metric and an IPv4 address; otherwise it could not send to an IPv4
    // default route.
    if (IsVirtualOrTunnelAdapter(&a) || a.index == 0 || !a.metric_v4 || !HasAddress(*addresses, a))
      continue;
    pairs.emplace_back(a.index, InterfaceMetric(a, AddressFamily::kIPv4));
  }
  if (pairs.empty()) {
    Event("egress_no_physical_adapter");
    return {};
  }
  auto routes = env.tables->Routes(AddressFamily::kIPv4);
  if (!routes.ok()) {
    Event("egress_forward_table_failed winError=" + ErrorCode(routes.error()));
    return {};
  }
  std::vector<EgressCandidate> out;
  for (const platform::Route& r : *routes) {
    // Only true default rows pass: length 0 and an all-zero destination, not made by the system.
    if (r.destination.length != 0 || !r.destination.address.IsUnspecified() || r.system_made)
      continue;
    for (const auto& [index, metric] : pairs) {
      if (r.interface_index != index) continue;
      // The sum is made in 64 bits so that two large 32-bit metrics cannot wrap round and look
      // cheap. Route metric 10 with adapter metric 25 gives 35.
      out.push_back({index, static_cast<uint64_t>(r.metric) + metric});
      if (report_events)
        Event("egress_default_candidate ifIndex=" + std::to_string(index) +
              " metric=" + std::to_string(out.back().metric));
    }
  }
  return out;
}

namespace {

// For index 7 at metric 35, index 4 at 35 and index 9 at 50 the answer is 4: the lowest metric
// first, then the lower index, so table order has no effect.
uint32_t BestOf(const std::vector<EgressCandidate>& candidates) {
  const EgressCandidate* best = nullptr;
  for (const EgressCandidate& c : candidates) {
    if (c.if_index == 0) continue;
    if (!best || c.metric < best->metric ||
        (c.metric == best->metric && c.if_index < best->if_index))
      best = &c;
  }
  return best ? best->if_index : 0;
}

}  // namespace

uint32_t SelectEgressAdapter(PhysicalEnv& env) {
  const uint32_t index = BestOf(ListEgressCandidates(env, true));
  if (index != 0) Event("egress_selected ifIndex=" + std::to_string(index) + " via=default_route");
  return index;
}

// Repeatedly takes the best candidate and removes it. Unlike SelectEgressAdapter it asks for no
// candidate events.
std::vector<uint32_t> ListEgressInterfaces(PhysicalEnv& env, size_t max_count) {
  std::vector<uint32_t> out;
  if (max_count == 0) return out;
  std::vector<EgressCandidate> candidates = ListEgressCandidates(env, false);
  while (out.size() < max_count) {
    const uint32_t index = BestOf(candidates);
    if (index == 0) break;
    out.push_back(index);
    // All entries of the chosen adapter go, not just the best one. From index 4 at 25, 4 at 30 and
    // 7 at 28 the list is therefore 4, 7, without a repeat; it also guarantees that the loop ends.
    std::erase_if(candidates, [&](const EgressCandidate& c) { return c.if_index == index; });
  }
  return out;
}

namespace {

uint32_t ChoosePeerRoute(const std::vector<PeerRouteCandidate>& candidates) {
  // A default route to the peer means the peer lies beyond this machine's links: then only the
  // adapters that reach it by a default route compete, and a more specific route elsewhere
  // (a virtual switch's /64, say) cannot take the peer off the physical uplink.
  const bool any_default = std::any_of(candidates.begin(), candidates.end(),
                                       [](const PeerRouteCandidate& c) { return c.prefix == 0; });
  // With a default route at metric 35 on one adapter and a /64 at metric 5 on another, the first
  // wins because the /64 is passed over. Among those left, metric counts before prefix length, the
  // reverse of TunnelFreeAdapter.
  const PeerRouteCandidate* best = nullptr;
  for (const PeerRouteCandidate& c : candidates) {
    if (any_default && c.prefix != 0) continue;
    if (!best || c.metric < best->metric || (c.metric == best->metric && c.prefix > best->prefix) ||
        (c.metric == best->metric && c.prefix == best->prefix && c.if_index < best->if_index))
      best = &c;
  }
  return best ? best->if_index : 0;
}

}  // namespace

// Asks the system for a route through each usable adapter separately, then lets ChoosePeerRoute
// compare them. Each rejection is reported with its reason, so the events show why an adapter
// lost.
uint32_t SelectPeerRoute(PhysicalEnv& env, const IpAddress& peer) {
  auto adapters = ListIpAdapters(env);
  if (!adapters.ok()) {
    Event("adapter_enumeration_failed winError=" + ErrorCode(adapters.error()));
    return 0;
  }
  auto addresses = env.tables->Addresses(peer.family);
  if (!addresses.ok()) {
    Event("adapter_enumeration_failed winError=" + ErrorCode(addresses.error()));
    return 0;
  }
  std::vector<PeerRouteCandidate> candidates;
  for (const platform::Adapter& a : *adapters) {
    const std::string index_text = std::to_string(a.index);
    Event("adapter_candidate ifIndex=" + index_text + " ifType=" + std::to_string(a.if_type) +
          " operStatus=" + (a.up ? "1" : "2"));
    if (IsVirtualOrTunnelAdapter(&a)) {
      Event("adapter_rejected ifIndex=" + index_text + " reason=tunnel_or_down");
      continue;
    }
    if (!HasAddress(*addresses, a) || a.index == 0) {
      Event("adapter_rejected ifIndex=" + index_text + " reason=no_family_address");
      continue;
    }
    auto route = env.routes->BestRoute(peer, a.index);
    // A failed lookup rules out this adapter only; the others still compete.
    if (!route.ok()) {
      Event("route_unavailable ifIndex=" + index_text + " winError=" + ErrorCode(route.error()));
      continue;
    }
    candidates.push_back(
        {a.index, route->destination.length, route->metric + InterfaceMetric(a, peer.family)});
    // The family is written as 2 for IPv4 and 23 otherwise.
    Event(std::string("route_candidate family=") +
          (peer.family == AddressFamily::kIPv4 ? "2" : "23") + " ifIndex=" + index_text +
          " prefix=" + std::to_string(route->destination.length) +
          " metric=" + std::to_string(candidates.back().metric));
  }
  const uint32_t chosen = ChoosePeerRoute(candidates);
  if (chosen == 0) return 0;
  Event(std::string("route_selected family=") + (peer.family == AddressFamily::kIPv4 ? "2" : "23") +
        " ifIndex=" + std::to_string(chosen));
  return chosen;
}

// Works from the table rows instead of the system's lookup, because a lookup would return the very
// exclude routes that must be ignored here. If any of the three tables cannot be read the result
// is 0, the same as for no route.
uint32_t TunnelFreeAdapter(PhysicalEnv& env, const IpAddress& peer) {
  auto adapters = ListIpAdapters(env);
  auto addresses = env.tables->Addresses(peer.family);
  auto routes = env.tables->Routes(peer.family);
  if (!adapters.ok() || !addresses.ok() || !routes.ok()) return 0;
  uint32_t best_index = 0;
  uint8_t best_prefix = 0;
  uint64_t best_metric = 0;
  for (const platform::Adapter& a : *adapters) {
    if (IsVirtualOrTunnelAdapter(&a) || a.index == 0 || !HasAddress(*addresses, a)) continue;
    const platform::Route* r = BestRowThrough(*routes, a.index, peer);
    if (!r) continue;
    const uint64_t metric = r->metric + InterfaceMetric(a, peer.family);
    // Index 0 can stand for "nothing chosen yet" because such adapters were skipped above. A /24
    // at metric 300 beats a /0 at metric 10; metric matters only between equal lengths.
    const bool better =
        best_index == 0 || r->destination.length > best_prefix ||
        (r->destination.length == best_prefix && metric < best_metric) ||
        (r->destination.length == best_prefix && metric == best_metric && a.index < best_index);
    if (better) {
      best_index = a.index;
      best_prefix = r->destination.length;
      best_metric = metric;
    }
  }
  return best_index;
}

std::optional<ExcludeNextHop> FindExcludeNextHop(PhysicalEnv& env, uint32_t if_index,
                                                 const IpAddress* peer) {
  if (if_index == 0) return std::nullopt;
  // The adapter's first IPv4 gateway (Windows lists an adapter's gateways as the next hops of
  // its default routes, in table order).
  auto adapters = ListIpAdapters(env);
  auto routes = env.tables->Routes(AddressFamily::kIPv4);
  // A failed table read is not final: the search falls through to the system's lookup when a peer
  // was given.
  if (adapters.ok() && routes.ok()) {
    const platform::Adapter* a = FindAdapter(*adapters, if_index);
    if (a && a->metric_v4) {
      for (const platform::Route& r : *routes) {
        // Rows are matched by interface id, not index. An unspecified next hop is an on-link
        // default route and names no gateway, so it is passed over.
        if (r.interface_id != a->id || r.destination.length != 0 || r.system_made ||
            r.next_hop.IsUnspecified())
          continue;
        Event("exclude_gateway_adapter ifIndex=" + std::to_string(if_index));
        return ExcludeNextHop{r.next_hop, a->id};
      }
    }
  }
  if (!peer) return std::nullopt;
  // No gateway: the system's own lookup through the adapter decides (on the link, for a peer on
  // the adapter's own network).
  auto best = env.routes->BestRoute(*peer, if_index);
  if (!best.ok()) {
    Event("exclude_route_lookup_failed ifIndex=" + std::to_string(if_index) +
          " winError=" + ErrorCode(best.error()));
    return std::nullopt;
  }
  Event("exclude_gateway_route ifIndex=" + std::to_string(if_index));
  return ExcludeNextHop{best->next_hop, best->interface_id};
}

// The order matters: refuse a peer that belongs to another link, find the next hop, delete old
// pins, add the new one, verify. The steps that can refuse come before the first change, so a
// refusal there leaves the table as it was.
bool EnsureExcludeRoute(PhysicalEnv& env, uint32_t if_index, const IpAddress& peer) {
  if (if_index == 0 || peer.family != AddressFamily::kIPv4) return false;
  if (!env.routes->WritesHostRoutes()) {
    // Nothing is written here: a socket bound to the device cannot enter a tunnel, so a real
    // route through the adapter is all that is needed.
    return env.routes->BestRoute(peer, if_index).ok();
  }
  // Two requests for one peer could otherwise delete each other's route between adding and
  // verifying. The shared pointer is declared before the guard, so the mutex outlives the unlock.
  const std::shared_ptr<std::mutex> peer_lock = env.route_locks.PeerLock(peer);
  std::lock_guard<std::mutex> serialised(*peer_lock);

  const uint32_t natural = TunnelFreeAdapter(env, peer);
  if (natural != 0 && natural != if_index) {
    // Another physical adapter reaches the peer more specifically (its own link, a static
    // route); pinning it here would cut it off.
    auto routes = env.tables->Routes(AddressFamily::kIPv4);
    // If this second read fails, the foreign-link check is skipped and pinning goes on.
    if (routes.ok()) {
      const platform::Route* mine = BestRowThrough(*routes, if_index, peer);
      const platform::Route* theirs = BestRowThrough(*routes, natural, peer);
      if (!mine || (theirs && theirs->destination.length > mine->destination.length)) {
        Event("exclude_route_foreign_link ifIndex=" + std::to_string(natural) +
              " wantIf=" + std::to_string(if_index));
        return false;
      }
    }
  }
  // Without a next hop there is nothing to write, and existing pins stay.
  const std::optional<ExcludeNextHop> hop = FindExcludeNextHop(env, if_index, &peer);
  if (!hop) return false;
  platform::HostRoute want;
  want.destination = peer;
  want.next_hop = hop->next_hop;
  want.interface_index = if_index;
  want.interface_id = hop->interface_id;

  // The peer's exclude routes through other adapters go, whoever made them (this run, or an
  // earlier one that pinned the peer elsewhere); each deletion's outcome is ignored.
  if (auto routes = env.tables->Routes(AddressFamily::kIPv4); routes.ok()) {
    for (const platform::Route& r : *routes) {
      // Pins already on the wanted adapter are kept; the add below accepts them as existing.
      if (!IsExcludeRow(r, peer) || r.interface_index == if_index) continue;
      Event("exclude_route_replace oldIf=" + std::to_string(r.interface_index) +
            " newIf=" + std::to_string(if_index));
      (void)env.routes->DeleteHostRoute(RowAsHostRoute(r));
    }
  }
  // An existing route counts as success, which lets the same peer be pinned again and again.
  if (Error e = env.routes->AddHostRoute(want); !e.ok() && e.kind() != ErrorKind::kExists) {
    Event("exclude_route_failed ifIndex=" + std::to_string(if_index) + " winError=" + ErrorCode(e));
    return false;
  }
  // Index 0 leaves the adapter open, so this shows which way the system would really go. A false
  // from here on does not take back the route just written.
  auto best = env.routes->BestRoute(peer, 0);
  if (!best.ok()) {
    Event("exclude_route_verify_failed winError=" + ErrorCode(best.error()));
    return false;
  }
  Event("exclude_route_verify ifIndex=" + std::to_string(best->interface_index) + " prefix=" +
        std::to_string(best->destination.length) + " wantIf=" + std::to_string(if_index));
  if (best->interface_index != if_index) {
    Event("exclude_route_verify_mismatch");
    return false;
  }
  Event("exclude_route_ok ifIndex=" + std::to_string(if_index) + " prefix=32");
  return true;
}

std::string DescribeAdapter(PhysicalEnv& env, uint32_t if_index) {
  if (if_index == 0) return {};
  auto adapters = ListIpAdapters(env);
  if (!adapters.ok()) return {};
  const platform::Adapter* a = FindAdapter(*adapters, if_index);
  const std::string prefix = "ifIndex=" + std::to_string(if_index);
  // An index that is not in the list still yields its number.
  if (!a) return prefix;
  std::string name = a->name.empty() ? a->description : a->name;
  // A name of 96 bytes or more is left empty, while one of 49 to 95 bytes is cut to 48. The
  // description stands in only when the name itself is empty.
  if (name.size() + 1 > 96) name.clear();
  if (name.size() > 48) name.resize(48);
  // Replacing '=' keeps the key=value form readable. Each byte of a non-ASCII letter becomes its
  // own underscore, so a letter split by the cut leaves no broken UTF-8.
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || c == '=') c = '_';
  }
  return prefix + " ifType=" + std::to_string(a->if_type) + " name=" + name;
}

}  // namespace korvix_engine::network
