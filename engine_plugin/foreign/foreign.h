// Things on the machine that fight the own tunnel: other tunnel adapters that are up, a default
// route into a tunnel, and a proxy set for the current user; and the repair that turns that
// proxy off after a backup, only while the settings are still those the user was shown.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine_plugin/operations/plugin_operations.h"
#include "korvix/platform/ip_address.h"
#include "korvix/platform/route_table.h"
#include "korvix/platform/user_proxy_store.h"
#include "support/error/error.h"

namespace korvix_engine {

extern const std::array<std::u16string_view, 12> kForeignTunnelTokens;

// A public resolver's address, outside every local network, towards which the default route is
// judged.
inline constexpr char kPublicProbeAddress[] = "1.1.1.1";

// True when the adapter's description, else its friendly name, contains one of the tokens.
bool MatchesForeignTunnelToken(const korvix::platform::Adapter& adapter);
struct ForeignDeps {
  korvix::platform::RouteTable& adapters;
  std::function<korvix::Result<uint32_t>(const korvix::platform::IpAddress&)> best_route;
  korvix::platform::UserProxyStore& proxy;
  // The system time as a FILETIME (100 ns since 1601-01-01 UTC), and this process's id.
  std::function<uint64_t()> filetime_now;
  uint32_t pid = 0;
};

bool InspectNetworkConflict(const ForeignDeps& deps, ConflictReport* report, std::string* error);

// The fingerprint of the three values that a repair must be handed back.
std::string UserProxyToken(const korvix::platform::UserProxyValues& values);

bool InspectUserProxy(korvix::platform::UserProxyStore& store, UserProxyInfo* info,
                      std::string* error);

// Turns the proxy off after a backup, when `token` matches the current values; `backup_path`
// receives where the backup lies.
bool ClearUserProxy(const ForeignDeps& deps, const std::string& token, std::string* backup_path,
                    std::string* error);

const ForeignDeps& SystemForeignDeps();

}  // namespace korvix_engine
