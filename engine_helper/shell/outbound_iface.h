// The physical interface the proxy core sends its own connections out of while the tunnel holds
// the default routes: the default-route interfaces of the system, without virtual, tunnel and
// foreign-VPN adapters, Wi-Fi first, then the lowest metric.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvix/platform/route_table.h"
#include "support/error/error.h"

namespace korvix::helper_shell {

struct OutboundIfaceCandidate {
  std::string Name;
  uint32_t Index = 0;
  uint64_t Metric = 0;  // default route metric + the interface's metric for that family
  bool IsWifi = false;
  uint32_t IfType = 0;
  bool Excluded = false;  // a name or description entry matched
};

// Substrings of trimmed, lower-cased adapter names and descriptions that mark an adapter the
// core must not use.
extern const std::array<std::string_view, 28> kExcludedAdapterNames;
extern const std::array<std::string_view, 28> kExcludedAdapterDescriptions;

// True for a name that is empty after trimming or that contains a name entry.
bool IsExcludedWindowsAdapterName(std::string_view name);
// False for an empty description; true when it contains a description entry.
bool IsExcludedWindowsAdapterDescription(std::string_view description);
// Software loopback (24) and tunnel (131).
bool IsExcludedWindowsIfType(uint32_t if_type);

// The chosen candidate's name; empty when none qualifies.
std::string SelectWindowsOutboundInterface(const std::vector<OutboundIfaceCandidate>& candidates);

// One candidate per interface, from the IPv4 and then the IPv6 default routes.
Result<std::vector<OutboundIfaceCandidate>> CollectWindowsOutboundCandidates(
    platform::RouteTable& table);
// The choice over `table`; "no physical outbound interface" when none qualifies.
Result<std::string> PickWindowsOutboundInterface(platform::RouteTable& table);
// The choice over the system's tables.
Result<std::string> PickWindowsOutboundInterface();

}  // namespace korvix::helper_shell
