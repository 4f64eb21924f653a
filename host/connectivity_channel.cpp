#include "host/connectivity_channel.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>

#include "support/text/text.h"

namespace korvix::host {
namespace {

using platform::AddressFamily;

// Drivers of VPN adapters that present themselves as Ethernet (TAP) or as a vendor's own virtual
// type; our own adapter carries the program's name.
constexpr std::array<std::string_view, 5> kVpnDriverTokens = {"wintun", "tap-windows", "openvpn",
                                                              "wireguard", "korvix"};

bool Mentions(const platform::Adapter& a, std::string_view token) {
  return text::ContainsFoldAscii(a.name, token) || text::ContainsFoldAscii(a.description, token);
}

// The system's own IPv6 transition tunnels: they carry no VPN.
bool IsTransitionTunnel(const platform::Adapter& a) {
  return a.kind == "teredo" || a.kind == "6to4" || a.kind == "isatap" || a.kind == "iphttps";
}

struct Egress {
  uint64_t metric = 0;
  uint32_t index = 0;
  std::string kind;
};

// Adds one entry per up, non-loopback interface that `routes` leads through and that is not
// listed yet, ordered among themselves by metric, then index.
void Collect(const std::vector<platform::Route>& routes,
             const std::map<platform::InterfaceId, const platform::Adapter*>& adapters,
             AddressFamily family, std::vector<Egress>* out,
             std::vector<platform::InterfaceId>* seen) {
  std::map<platform::InterfaceId, Egress> best;
  for (const platform::Route& r : routes) {
    if (r.destination.length != 0 || r.system_made) continue;
    auto it = adapters.find(r.interface_id);
    if (it == adapters.end()) continue;
    const platform::Adapter& a = *it->second;
    if (!a.up) continue;
    std::string kind = ConnectionKindOf(a);
    if (kind.empty()) continue;
    if (std::find(seen->begin(), seen->end(), a.id) != seen->end()) continue;
    const std::optional<uint32_t>& if_metric =
        family == AddressFamily::kIPv4 ? a.metric_v4 : a.metric_v6;
    const uint64_t metric = uint64_t{r.metric} + if_metric.value_or(0);
    auto [slot, added] = best.try_emplace(a.id, Egress{metric, a.index, std::move(kind)});
    if (!added && metric < slot->second.metric) slot->second.metric = metric;
  }
  std::vector<Egress> found;
  for (auto& [id, e] : best) {
    seen->push_back(id);
    found.push_back(std::move(e));
  }
  std::stable_sort(found.begin(), found.end(), [](const Egress& x, const Egress& y) {
    return x.metric != y.metric ? x.metric < y.metric : x.index < y.index;
  });
  for (Egress& e : found) out->push_back(std::move(e));
}

}  // namespace

std::string ConnectionKindOf(const platform::Adapter& a) {
  if (a.if_type == platform::kIfTypeLoopback) return {};
  // A point-to-point dial-up link may be a DSL line or a dial-up VPN; the tables cannot tell.
  if (a.if_type == platform::kIfTypePpp || a.kind == "ppp") return "other";
  if (a.if_type == platform::kIfTypeTunnel) return IsTransitionTunnel(a) ? "other" : "vpn";
  if (a.if_type == platform::kIfTypePropVirtual) return "vpn";
  for (std::string_view token : kVpnDriverTokens) {
    if (Mentions(a, token)) return "vpn";
  }
  switch (a.if_type) {
    case platform::kIfTypeWifi:
      return "wifi";
    case platform::kIfTypeMobile:
    case platform::kIfTypeMobile2:
      return "mobile";
    case platform::kIfTypeEthernet:
      // A Bluetooth personal area network presents itself as an Ethernet adapter.
      return Mentions(a, "bluetooth") ? "bluetooth" : "ethernet";
    default:
      return "other";
  }
}

Result<std::vector<std::string>> ConnectivityTypes(platform::RouteTable& table) {
  auto adapters = table.Adapters();
  if (!adapters.ok()) return adapters.error();
  auto v4 = table.Routes(AddressFamily::kIPv4);
  if (!v4.ok()) return v4.error();
  std::map<platform::InterfaceId, const platform::Adapter*> by_id;
  for (const platform::Adapter& a : *adapters) by_id.emplace(a.id, &a);

  std::vector<Egress> order;
  std::vector<platform::InterfaceId> seen;
  Collect(*v4, by_id, AddressFamily::kIPv4, &order, &seen);
  // A machine without IPv6 may refuse to list its routes; that says nothing about IPv4.
  if (auto v6 = table.Routes(AddressFamily::kIPv6); v6.ok()) {
    Collect(*v6, by_id, AddressFamily::kIPv6, &order, &seen);
  }

  std::vector<std::string> kinds;
  for (const Egress& e : order) {
    if (std::find(kinds.begin(), kinds.end(), e.kind) == kinds.end()) kinds.push_back(e.kind);
  }
  if (kinds.empty()) kinds.push_back("none");
  return kinds;
}

void HandleConnectivityCall(platform::RouteTable& table, const toolkit::MethodCall& call,
                            std::unique_ptr<toolkit::MethodResult> result) {
  if (call.method != "check") {
    result->NotImplemented();
    return;
  }
  auto kinds = ConnectivityTypes(table);
  if (!kinds.ok()) {
    result->Error("connectivity_unavailable", kinds.error().message());
    return;
  }
  toolkit::EncodableList list;
  for (std::string& k : *kinds) list.emplace_back(std::move(k));
  result->Success(toolkit::EncodableValue(std::move(list)));
}

namespace {

// Owns the channel's handler for as long as the registrar keeps the plug-in.
class ConnectivityPlugin final : public toolkit::Plugin {
 public:
  ConnectivityPlugin(toolkit::BinaryMessenger* messenger, platform::RouteTable& table)
      : channel_(messenger, kConnectivityChannel) {
    channel_.SetMethodCallHandler(
        [&table](const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
          HandleConnectivityCall(table, call, std::move(result));
        });
  }
  ~ConnectivityPlugin() override { channel_.SetMethodCallHandler({}); }

 private:
  toolkit::MethodChannel channel_;
};

}  // namespace

void RegisterConnectivityPlugin(toolkit::PluginRegistrar* registrar, platform::RouteTable& table) {
  if (!registrar) return;
  registrar->AddPlugin(std::make_unique<ConnectivityPlugin>(registrar->messenger(), table));
}

}  // namespace korvix::host
