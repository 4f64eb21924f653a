// The tunnel adapter the helper owns: its settings from the proxy core's configuration, opening
// or creating it under the journal's name, and stripping it of what the tunnel put on it.
//
// Hand-over to the proxy core on Linux: the helper opens the TUN device itself and the core
// receives the open descriptor (FDDecimal) rather than the name, so the core never creates a
// device of its own and a device this helper created vanishes with the last descriptor. On
// Windows the core opens the existing Wintun adapter by name and FDDecimal is empty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine_helper/engine/collaborators.h"
#include "korvix/platform/address_table.h"
#include "korvix/platform/interface_dns.h"
#include "korvix/platform/route_table.h"
#include "korvix/platform/tun_driver.h"
#include "support/error/error.h"
#include "support/json/json.h"

namespace korvix::desktop_tun {

// The engine's view of the first TUN inbound and of the adapter are this package's own types, so
// that the adapter the engine holds is the one opened here, with nothing copied in between.
using Settings = engine::TunSettings;

// The first inbound that json::IsTunInbound names (member "protocol", exactly "tun"). The
// other members are matched without regard to case, and a wrongly typed "protocol" under any
// case is still an error.
Result<Settings> ParseSettings(std::string_view config);

// The proxy core's configuration as one order-keeping JSON value. Input that stops inside a
// value gives "unexpected end of JSON input"; other refused input "invalid JSON at byte N", N
// counting from 1.
Result<json::Value> ParseConfig(std::string_view config);

// The system facilities the adapter code works through.
struct Network {
  platform::TunDriver* driver;
  platform::RouteTable* routes;
  platform::AddressTable* addresses;
  platform::InterfaceDns* dns;
  // Whether adapters have an interface GUID (Windows); where they have none, no GUID is derived.
  bool has_guid = true;
};
Network SystemNetwork();

// The adapter's tunnel type when the description is empty.
inline constexpr std::string_view kDefaultTunnelType = "KorvixVPN";

// Close strips the adapter of routes, addresses and DNS, then releases it (an adapter this handle
// created is removed); it reports every failure, one a line, still releases, and may be called
// again. FDDecimal is the descriptor for the proxy core (Linux) or an empty text (Windows).
using Owned = engine::OwnedTun;

Result<std::unique_ptr<Owned>> Open(const Settings& settings);
Result<std::unique_ptr<Owned>> Open(const Settings& settings, const Network& network);
// Only the name and the description are used; the proxy core applies the rest.
Result<std::unique_ptr<Owned>> openOwned(const Network& network, const std::string& name,
                                         const std::string& description, uint32_t mtu,
                                         const std::vector<std::string>& gateway,
                                         const std::vector<std::string>& routes);
// Opens the adapter of this name, or creates it with the tunnel type and the GUID derived from
// the name.
Result<std::unique_ptr<platform::TunAdapter>> openOrCreateAdapter(const Network& network,
                                                                  const std::string& name,
                                                                  const std::string& tunnel_type);

// The interface GUID of an adapter name: the MD5 digest of its bytes as the GUID's in-memory
// form, so that one journal id always yields one GUID.
Result<platform::Guid> AdapterGuid(std::string_view name);

// Deletes every route and unicast address of the interface and empties its DNS servers and
// search domains, IPv4 and then IPv6. With `stop_at_first` the first failure is returned at
// once; otherwise every step runs and all failures are joined.
Error StripInterface(const Network& network, platform::InterfaceId id, bool stop_at_first);

}  // namespace korvix::desktop_tun
