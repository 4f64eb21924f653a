// The "korvix/connectivity" channel: which kinds of connection the machine has right now, read
// from the system's interface and routing tables at every call. Method "check" answers a list of
// kind names ("wifi", "ethernet", "mobile", "vpn", "bluetooth", "other"), the interface that
// carries new connections first; ["none"] when no interface is up with a default route.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "korvix/platform/route_table.h"
#include "support/error/error.h"
#include "toolkit/method_channel.h"
#include "toolkit/plugin_registrar.h"

namespace korvix::host {

inline constexpr char kConnectivityChannel[] = "korvix/connectivity";
// The registrar name the host window asks the engine for.
inline constexpr char kConnectivityPluginName[] = "KorvixConnectivityPlugin";

// The kind name of one interface; empty for loopback, which never counts as a connection.
std::string ConnectionKindOf(const platform::Adapter& adapter);

// The kinds of the interfaces that are up and hold a default route, each kind once. Order: the
// IPv4 default routes by route plus interface metric (the one the system sends through first),
// then the lower interface index; then interfaces with IPv6 default routes only, the same way.
// {"none"} when there is no such interface. Fails only when the interfaces or the IPv4 routes
// cannot be listed.
Result<std::vector<std::string>> ConnectivityTypes(platform::RouteTable& table);

void HandleConnectivityCall(platform::RouteTable& table, const toolkit::MethodCall& call,
                            std::unique_ptr<toolkit::MethodResult> result);

// Serves the channel on the registrar's messenger until the registrar lets go of its plug-ins.
// `table` must outlive the registrar.
void RegisterConnectivityPlugin(toolkit::PluginRegistrar* registrar,
                                platform::RouteTable& table = platform::SystemRouteTable());

}  // namespace korvix::host
