// Which adapters count as physical, which one carries outgoing traffic, and the host routes
// (exclude routes) that pin an IPv4 peer to the physical adapter while a tunnel holds the
// default route. Everything is read afresh at each call; nothing here throws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_plugin/network/physical_env.h"

namespace korvix_engine::network {

extern const std::array<std::string_view, 27> kVirtualAdapterNameTokens;
extern const std::array<std::string_view, 27> kVirtualAdapterDescriptionTokens;
extern const std::array<std::string_view, 10> kTunnelAdapterTokens;

// The adapters as the adapter list shows them: an interface without IP in either family (the
// filter modules and WAN miniports that Windows' interface table holds too) is left out.
Result<std::vector<platform::Adapter>> ListIpAdapters(PhysicalEnv& env);

// True when `token` occurs in `text` with ASCII letters compared without case; other bytes
// (UTF-8 of non-ASCII letters included) must match exactly. An empty token never matches.
bool ContainsTokenNoCase(std::string_view text, std::string_view token);

// True when the adapter must not carry physical traffic: loopback, tunnel type, not up, or a
// virtual or VPN adapter by its name or description.
bool IsVirtualOrTunnelAdapter(const platform::Adapter* adapter);

// False when the adapters cannot be listed (both flags then stay false).
bool DetectTunnelAdapters(PhysicalEnv& env, bool* tunnel_like_up, bool* own_tunnel_up);

struct EgressCandidate {
  uint32_t if_index = 0;
  uint64_t metric = 0;  // default route's metric plus the adapter's IPv4 metric
};

struct PeerRouteCandidate {
  uint32_t if_index = 0;
  uint8_t prefix = 0;
  uint64_t metric = 0;
};

std::vector<EgressCandidate> ListEgressCandidates(PhysicalEnv& env, bool report_events);
// The IPv4 egress adapter (lowest metric, then lower index); 0 when there is none.
uint32_t SelectEgressAdapter(PhysicalEnv& env);
// Up to `max_count` distinct egress adapters, best first.
std::vector<uint32_t> ListEgressInterfaces(PhysicalEnv& env, size_t max_count);
// The physical adapter for the peer by each adapter's best route to it: when any of those is a
// default route only those compete; then the lowest metric, the longer prefix, the lower index.
// 0 when there is none.
uint32_t SelectPeerRoute(PhysicalEnv& env, const platform::IpAddress& peer);

// The adapter that the routing table, with tunnels and exclude routes left out, would use for
// the peer: longest prefix, then route plus interface metric, then lower index. 0 when no
// physical adapter has a route to it.
uint32_t TunnelFreeAdapter(PhysicalEnv& env, const platform::IpAddress& peer);

struct ExcludeNextHop {
  platform::IpAddress next_hop;  // unspecified when the peer is on the adapter's link
  platform::InterfaceId interface_id = 0;
};

// The next hop through the adapter: its first IPv4 gateway; without one, that of the system's
// best route to the peer through the adapter (`peer` may be null: then only the gateway counts).
// Empty when neither is found.
std::optional<ExcludeNextHop> FindExcludeNextHop(PhysicalEnv& env, uint32_t if_index,
                                                 const platform::IpAddress* peer);

// True when, after the call, the system's best route to the IPv4 peer leaves through the
// adapter. Where this process writes host routes it pins the peer with an exclude route (the
// peer's /32, metric 1, protocol netmgmt), deleting the peer's exclude routes through other
// adapters first, whoever made them; elsewhere it only checks that a route through the adapter
// exists. A peer that another physical adapter reaches more specifically (its own link, say) is
// never pinned: false. Exclude routes are never removed otherwise: they outlive the request and
// the tunnel, and a later pin of the same peer replaces them.
bool EnsureExcludeRoute(PhysicalEnv& env, uint32_t if_index, const platform::IpAddress& peer);

// "ifIndex=<n> ifType=<t> name=<name>" for diagnostic events; "" for 0 or a failed listing.
std::string DescribeAdapter(PhysicalEnv& env, uint32_t if_index);

}  // namespace korvix_engine::network
