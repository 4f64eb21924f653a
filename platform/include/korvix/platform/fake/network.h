// One in-memory network (interfaces, addresses, routes, DNS, tunnel adapters) behind the
// TunDriver, RouteTable, AddressTable and InterfaceDns interfaces, scriptable to fail.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "korvix/platform/address_table.h"
#include "korvix/platform/interface_dns.h"
#include "korvix/platform/route_table.h"
#include "korvix/platform/tun_driver.h"

namespace korvix::platform::fake {

class FakeNetwork final : public TunDriver,
                          public RouteTable,
                          public AddressTable,
                          public InterfaceDns {
 public:
  struct Interface {
    Adapter adapter;
    std::optional<Guid> guid;
    std::vector<IpAddress> dns;
    int open_handles = 0;
    bool removed_on_close = false;  // created through Create; removed when its handle closes
  };

  // Operations a test can make fail: "open", "create", "inspect", "remove", "close", "routes",
  // "delete_route", "adapters", "addresses", "delete_address", "dns", "clear_dns".
  void FailNext(const std::string& operation, Error error);
  void FailAlways(const std::string& operation, Error error);

  // Adds an interface as if the system had it; returns its id.
  InterfaceId AddInterface(const std::string& name, const std::string& description,
                           std::optional<Guid> guid = std::nullopt);
  void AddAddress(InterfaceId id, const std::string& prefix);  // "10.0.0.1/24"
  void AddRoute(InterfaceId id, const std::string& destination, bool system_made = false,
                uint32_t metric = 0);
  // Interfaces are added as tunnel adapters that are up; this gives one another type and state.
  void SetAdapterType(InterfaceId id, uint32_t if_type, bool up = true);
  void SetDns(InterfaceId id, std::vector<std::string> servers);
  // A policy rule that matches traffic leaving through the named interface.
  void AddRule(const std::string& out_interface, uint32_t table);

  // Inspection for tests.
  std::optional<Interface> Find(const std::string& name) const;
  std::vector<UnicastAddress> AllAddresses() const;
  std::vector<Route> AllRoutes() const;
  std::vector<RoutingRule> AllRules() const;
  int creates() const;
  // Every mutating call made, in order ("create Korvix-...", "delete_route ...", ...).
  std::vector<std::string> log() const;

  // TunDriver
  Result<std::unique_ptr<TunAdapter>> Open(const std::string& name) override;
  Result<std::unique_ptr<TunAdapter>> Create(const std::string& name,
                                             const std::string& tunnel_type,
                                             const Guid& guid) override;
  Result<std::optional<TunAdapterInfo>> Inspect(const std::string& name) override;
  Error Remove(const TunAdapterInfo& adapter) override;
  // RouteTable
  Result<std::vector<Route>> Routes(AddressFamily family) override;
  Error DeleteRoute(const Route& route) override;
  Result<std::vector<RoutingRule>> Rules(AddressFamily family) override;
  Error DeleteRule(const RoutingRule& rule) override;
  Result<std::vector<Adapter>> Adapters() override;
  Result<Adapter> AdapterById(InterfaceId id) override;
  // AddressTable
  Result<std::vector<UnicastAddress>> Addresses(AddressFamily family) override;
  Error DeleteAddress(const UnicastAddress& address) override;
  // InterfaceDns
  Result<std::vector<IpAddress>> Servers(InterfaceId id) override;
  Error Clear(InterfaceId id, AddressFamily family) override;

  // Used by the fake adapter handle.
  Error CloseHandle(InterfaceId id);

 private:
  Error Check(const std::string& operation);  // the scripted failure, if any
  mutable std::mutex mu_;
  std::map<InterfaceId, Interface> interfaces_;
  std::vector<UnicastAddress> addresses_;
  std::vector<Route> routes_;
  std::vector<RoutingRule> rules_;
  std::map<std::string, Error> fail_next_;
  std::map<std::string, Error> fail_always_;
  std::vector<std::string> log_;
  InterfaceId next_id_ = 100;
  int creates_ = 0;
};

}  // namespace korvix::platform::fake
