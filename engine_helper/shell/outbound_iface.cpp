/*
 * Picks the name of the network adapter for outbound traffic from the system's default routes.
 * Collection turns usable routes into candidates, at most one per interface index, reading IPv4
 * before IPv6; selection then filters and ranks them, with Wi-Fi ahead of other types whatever the
 * metrics.
 */
#include "engine_helper/shell/outbound_iface.h"

#include <set>

#include "platform/common/adapter_tokens.h"
#include "support/text/text.h"

namespace korvix::helper_shell {

const std::array<std::string_view, 28> kExcludedAdapterNames =
    platform::AdapterNames(platform::kHelperExcludedAdapterTokens);

const std::array<std::string_view, 28> kExcludedAdapterDescriptions =
    platform::AdapterDescriptions(platform::kHelperExcludedAdapterTokens);

namespace {

constexpr uint32_t kIfTypeWifi = 71;

// Only s is lowercased, so an entry with capitals would never match, and an empty entry would
// match everything.
bool ContainsAny(std::string_view s, const std::array<std::string_view, 28>& entries) {
  const std::string folded = text::ToLower(text::TrimSpace(s));
  for (std::string_view e : entries)
    if (folded.find(e) != std::string::npos) return true;
  return false;
}

}  // namespace

bool IsExcludedWindowsAdapterName(std::string_view name) {
  if (text::TrimSpace(name).empty()) return true;
  return ContainsAny(name, kExcludedAdapterNames);
}

// Unlike a blank name, a blank description does not exclude the adapter.
bool IsExcludedWindowsAdapterDescription(std::string_view description) {
  if (text::TrimSpace(description).empty()) return false;
  return ContainsAny(description, kExcludedAdapterDescriptions);
}

bool IsExcludedWindowsIfType(uint32_t if_type) {
  return if_type == platform::kIfTypeLoopback || if_type == platform::kIfTypeTunnel;
}

std::string SelectWindowsOutboundInterface(const std::vector<OutboundIfaceCandidate>& candidates) {
  const OutboundIfaceCandidate* best_wifi = nullptr;
  const OutboundIfaceCandidate* best_other = nullptr;
  for (const OutboundIfaceCandidate& c : candidates) {
    if (c.Excluded || c.Index == 0 || text::TrimSpace(c.Name).empty()) continue;
    if (IsExcludedWindowsIfType(c.IfType) || IsExcludedWindowsAdapterName(c.Name)) continue;
    // A reference to the pointer, so the assignment below updates the slot of the right group.
    const OutboundIfaceCandidate*& best =
        (c.IsWifi || c.IfType == kIfTypeWifi) ? best_wifi : best_other;
    // The lowest metric wins and ties go to the lower index. Ethernet at metric 5 still loses to
    // Wi-Fi at 50, because the groups are compared only after the loop.
    if (best == nullptr || c.Metric < best->Metric ||
        (c.Metric == best->Metric && c.Index < best->Index))
      best = &c;
  }
  if (best_wifi != nullptr) return best_wifi->Name;
  if (best_other != nullptr) return best_other->Name;
  return {};
}

Result<std::vector<OutboundIfaceCandidate>> CollectWindowsOutboundCandidates(
    platform::RouteTable& table) {
  std::vector<OutboundIfaceCandidate> out;
  std::set<uint32_t> taken;
  for (platform::AddressFamily family :
       {platform::AddressFamily::kIPv4, platform::AddressFamily::kIPv6}) {
    auto routes = table.DefaultRoutes(family);
    if (!routes.ok()) {
      // An IPv4 failure ends the collection, while an IPv6 failure just leaves the IPv4
      // candidates.
      if (family == platform::AddressFamily::kIPv4) return routes.error();
      continue;
    }
    for (const platform::Route& route : *routes) {
      if (route.destination.length != 0) continue;
      auto adapter = table.AdapterById(route.interface_id);
      if (!adapter.ok() || !adapter->up) continue;
      const std::optional<uint32_t>& if_metric =
          family == platform::AddressFamily::kIPv4 ? adapter->metric_v4 : adapter->metric_v6;
      if (!if_metric) continue;
      const uint32_t index = route.interface_index;
      // The first route to get this far claims the index, so a dual-stack adapter keeps its IPv4
      // metric. Routes dropped earlier claim nothing, which lets IPv6 still supply that adapter.
      if (index == 0 || !taken.insert(index).second) continue;
      if (adapter->name.empty()) continue;
      OutboundIfaceCandidate c;
      c.Name = adapter->name;
      c.Index = index;
      // Widened before adding so that the sum cannot wrap: 4294967295 + 1 gives 4294967296, not 0.
      c.Metric = uint64_t{route.metric} + *if_metric;
      c.IfType = adapter->if_type;
      c.IsWifi = adapter->if_type == kIfTypeWifi;
      // Excluded adapters stay in the list with this flag set; selection is what skips them.
      c.Excluded = IsExcludedWindowsAdapterName(adapter->name) ||
                   IsExcludedWindowsAdapterDescription(adapter->description);
      out.push_back(std::move(c));
    }
  }
  return out;
}

Result<std::string> PickWindowsOutboundInterface(platform::RouteTable& table) {
  auto candidates = CollectWindowsOutboundCandidates(table);
  if (!candidates.ok()) return candidates.error();
  std::string name = SelectWindowsOutboundInterface(*candidates);
  // Turns the empty name into an error, so a successful result always holds a name.
  if (name.empty()) return Error::New("no physical outbound interface");
  return name;
}

}  // namespace korvix::helper_shell
