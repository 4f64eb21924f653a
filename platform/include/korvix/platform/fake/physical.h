// Scriptable stand-ins for the physical stack's route lookups, host-route writes and sockets.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvix/platform/address_table.h"
#include "korvix/platform/physical_route.h"
#include "korvix/platform/physical_socket.h"
#include "korvix/platform/route_table.h"

namespace korvix::platform::fake {

// Which system's ids the tables carry. Linux keys addresses and routes by the interface index,
// which is also the interface's id. Windows keys them by the interface LUID, which is never the
// index: a caller that mixes the two finds nothing here, as it would on Windows.
enum class TableFlavour { kLinux, kWindows };

// The flavour tests run under: KORVIX_FAKE_TABLES=windows picks Windows, anything else Linux.
TableFlavour TableFlavourFromEnvironment();

// An in-memory routing table: adapters, unicast addresses and routes that a test sets up, the
// best route chosen from them (longest prefix, then lowest metric, then table order), and host
// routes written into the same table.
class FakePhysicalNetwork final : public PhysicalRoutes {
 public:
  explicit FakePhysicalNetwork(TableFlavour flavour = TableFlavourFromEnvironment())
      : flavour(flavour), writes_host_routes(flavour == TableFlavour::kWindows) {}
  const TableFlavour flavour;

  std::vector<Adapter> adapters;
  std::vector<UnicastAddress> addresses;
  std::vector<Route> routes;
  bool writes_host_routes;  // as the platform does: Windows writes exclude routes, Linux not
  // Scripted failures, returned until cleared.
  Error best_route_error;
  Error add_error;
  Error delete_error;
  // Called at the start of every AddHostRoute, outside the fake's lock.
  std::function<void(const HostRoute&)> on_add;
  // Every write, in order: "add 10.0.0.9/32 via 192.0.2.1 if 2", "delete ...".
  std::vector<std::string> log;
  // Calls of BestRoute with the interface asked for.
  std::vector<uint32_t> best_route_calls;

  // The id of the interface with that index in this flavour: the index itself (Linux), or a
  // LUID made of the interface's type and a per-type number (Windows).
  InterfaceId IdOf(uint32_t index, uint32_t if_type = kIfTypeEthernet) const;

  // Adds an up adapter with both families enabled; returns the index.
  uint32_t AddAdapter(uint32_t index, const std::string& name, const std::string& description,
                      uint32_t if_type = kIfTypeEthernet, uint32_t metric = 0);
  // Addresses and routes of the adapter with that index (added before), keyed by its id.
  void AddAddress(uint32_t index, const std::string& prefix);  // "10.0.0.2/24"
  // A route: destination prefix, next hop ("" for on the link), interface, metric, and the
  // protocol Windows reports for it (netmgmt for rows written by hand or by a program).
  void AddRoute(const std::string& destination, const std::string& next_hop, uint32_t index,
                uint32_t metric, uint32_t protocol = 2);

  // Copies of the tables taken under the lock, as the system would list them; the scripted
  // errors make the listing fail.
  Error adapters_error;
  Error routes_error;
  Error addresses_error;
  Result<std::vector<Adapter>> ReadAdapters();
  Result<std::vector<Route>> ReadRoutes(AddressFamily family);
  Result<std::vector<UnicastAddress>> ReadAddresses(AddressFamily family);

  Result<RouteChoice> BestRoute(const IpAddress& destination, uint32_t if_index) override;
  bool WritesHostRoutes() const override { return writes_host_routes; }
  Error AddHostRoute(const HostRoute& route) override;
  Error DeleteHostRoute(const HostRoute& route) override;

  static std::string Describe(const HostRoute& route);

 private:
  std::mutex mu_;
};

// Sockets whose connects are scripted per peer; time passes only through `advance`.
class FakePhysicalSockets final : public PhysicalSockets {
 public:
  struct Script {
    Error error;            // the connect's outcome; kTimeout uses the whole budget
    uint64_t takes_ms = 0;  // virtual time a successful or failed connect takes
  };
  struct Record {
    AddressFamily family = AddressFamily::kIPv4;
    SocketType type = SocketType::kStream;
    uint32_t outgoing_interface = 0;
    std::optional<IpAddress> source;
    std::optional<IpEndpoint> peer;
    std::chrono::milliseconds budget{0};
    bool closed = false;
  };

  std::function<void(uint64_t ms)> advance;  // moves the test's clock
  std::map<std::string, Script> connects;    // by IpEndpoint::ToString(); absent: success
  Error startup_error;
  Error open_error;
  Error outgoing_interface_error;
  Error bind_error;
  int startups = 0;

  Error Startup() override;
  Result<std::unique_ptr<PhysicalSocket>> Open(AddressFamily family, SocketType type) override;

  std::vector<std::shared_ptr<Record>> opened() const;

 private:
  friend class FakeSocket;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Record>> opened_;
};

}  // namespace korvix::platform::fake
