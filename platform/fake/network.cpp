/*
 * Plays the system's network state in memory: adapters, addresses, routes, routing rules and name
 * servers. Tests fill it through the Add and Set methods and read it back through Find, the All
 * methods and the log; the other calls act on the same data. Those calls first ask Check for a
 * scripted failure. Adapters are tied to FakeHandle objects by a count of open handles, and
 * closing the last one of a created adapter removes it with its addresses and routes. One mutex
 * guards the state.
 */
#include "korvix/platform/fake/network.h"

#include <algorithm>

namespace korvix::platform::fake {
namespace {

class FakeHandle final : public TunAdapter {
 public:
  FakeHandle(FakeNetwork* net, InterfaceId id, std::string name, bool created)
      : net_(net), id_(id), name_(std::move(name)), created_(created) {}
  // Closes a handle left open, dropping any error. The network is held by plain pointer and must
  // still exist then.
  ~FakeHandle() override { Close(); }
  InterfaceId id() const override { return id_; }
  const std::string& name() const override { return name_; }
  bool created() const override { return created_; }
  std::string FDDecimal() const override { return {}; }
  Error Close() override {
    if (closed_) return {};
    // Set before the call, so the handle is counted down once even when the close reports an
    // error; a second Close gives success.
    closed_ = true;
    return net_->CloseHandle(id_);
  }

 private:
  FakeNetwork* net_;
  InterfaceId id_;
  std::string name_;
  bool created_;
  bool closed_ = false;
};

}  // namespace

void FakeNetwork::FailNext(const std::string& operation, Error error) {
  std::lock_guard<std::mutex> lock(mu_);
  fail_next_[operation] = std::move(error);
}

void FakeNetwork::FailAlways(const std::string& operation, Error error) {
  std::lock_guard<std::mutex> lock(mu_);
  // Unlike FailNext, this failure is not used up by the call it hits.
  fail_always_[operation] = std::move(error);
}

// Callers hold mu_. A lasting failure is looked up first, so a single one for the same operation
// stays stored until the lasting one no longer applies.
Error FakeNetwork::Check(const std::string& operation) {
  if (auto it = fail_always_.find(operation); it != fail_always_.end()) return it->second;
  if (auto it = fail_next_.find(operation); it != fail_next_.end()) {
    Error e = it->second;
    fail_next_.erase(it);
    return e;
  }
  return {};
}

// Sets up an adapter as if the system already had it: unlike Create it does not check the name,
// add to the log or count in creates_.
InterfaceId FakeNetwork::AddInterface(const std::string& name, const std::string& description,
                                      std::optional<Guid> guid) {
  std::lock_guard<std::mutex> lock(mu_);
  Interface itf;
  // The counter only goes up, so a new adapter does not get the id of one removed earlier, and the
  // index is made equal to the id.
  itf.adapter.id = next_id_++;
  itf.adapter.index = static_cast<uint32_t>(itf.adapter.id);
  itf.adapter.name = name;
  itf.adapter.description = description;
  itf.adapter.if_type = kIfTypeTunnel;
  itf.adapter.up = true;
  itf.adapter.metric_v4 = 0;
  itf.adapter.metric_v6 = 0;
  itf.guid = guid;
  interfaces_[itf.adapter.id] = itf;
  return itf.adapter.id;
}

void FakeNetwork::AddAddress(InterfaceId id, const std::string& prefix) {
  auto p = IpPrefix::Parse(prefix);
  std::lock_guard<std::mutex> lock(mu_);
  addresses_.push_back(UnicastAddress{p->address, p->length, id});
}

void FakeNetwork::AddRoute(InterfaceId id, const std::string& destination, bool system_made,
                           uint32_t metric) {
  auto p = IpPrefix::Parse(destination);
  std::lock_guard<std::mutex> lock(mu_);
  Route r;
  r.destination = *p;
  // The next hop's family follows the destination, so an IPv6 route does not carry an IPv4 next
  // hop.
  r.next_hop.family = p->address.family;
  r.interface_id = id;
  r.interface_index = static_cast<uint32_t>(id);
  r.system_made = system_made;
  r.metric = metric;
  routes_.push_back(r);
}

void FakeNetwork::SetAdapterType(InterfaceId id, uint32_t if_type, bool up) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = interfaces_.find(id);
  // An unknown id is ignored.
  if (it == interfaces_.end()) return;
  it->second.adapter.if_type = if_type;
  it->second.adapter.up = up;
}

void FakeNetwork::SetDns(InterfaceId id, std::vector<std::string> servers) {
  std::lock_guard<std::mutex> lock(mu_);
  // The id must belong to an existing interface, because the lookup would add a nameless one for
  // any other. The new list replaces the old one.
  auto& dns = interfaces_[id].dns;
  dns.clear();
  for (const auto& s : servers) dns.push_back(*IpAddress::Parse(s));
}

// Gives a copy, so the caller can look at it without the lock but does not see later changes.
std::optional<FakeNetwork::Interface> FakeNetwork::Find(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [id, itf] : interfaces_) {
    if (itf.adapter.name == name) return itf;
  }
  return std::nullopt;
}

std::vector<UnicastAddress> FakeNetwork::AllAddresses() const {
  std::lock_guard<std::mutex> lock(mu_);
  return addresses_;
}

std::vector<Route> FakeNetwork::AllRoutes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return routes_;
}

int FakeNetwork::creates() const {
  std::lock_guard<std::mutex> lock(mu_);
  return creates_;
}

std::vector<std::string> FakeNetwork::log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

Result<std::unique_ptr<TunAdapter>> FakeNetwork::Open(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("open"); !e.ok()) return e;
  for (auto& [id, itf] : interfaces_) {
    if (itf.adapter.name == name) {
      // Opening an adapter made by Create adds a second handle, which keeps it in place after the
      // creator closes its own.
      ++itf.open_handles;
      log_.push_back("open " + name);
      return std::unique_ptr<TunAdapter>(new FakeHandle(this, id, name, false));
    }
  }
  return Error::System("open adapter", 1168, "Element not found.", ErrorKind::kNotFound);
}

Result<std::unique_ptr<TunAdapter>> FakeNetwork::Create(const std::string& name,
                                                        const std::string& tunnel_type,
                                                        const Guid& guid) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("create"); !e.ok()) return e;
  for (auto& [id, itf] : interfaces_) {
    // A name is taken as long as its adapter exists, so creating it again needs the earlier one
    // closed or removed.
    if (itf.adapter.name == name) return Error::New("adapter exists", ErrorKind::kExists);
  }
  Interface itf;
  itf.adapter.id = next_id_++;
  itf.adapter.index = static_cast<uint32_t>(itf.adapter.id);
  itf.adapter.name = name;
  // A tunnel type "Demo" gives the description "Demo Tunnel".
  itf.adapter.description = tunnel_type + " Tunnel";
  itf.adapter.if_type = kIfTypeTunnel;
  itf.adapter.up = true;
  itf.guid = guid;
  itf.open_handles = 1;
  // Ties the adapter's life to its handles: CloseHandle removes it when the count, which starts at
  // 1 for the handle returned here, reaches 0.
  itf.removed_on_close = true;
  interfaces_[itf.adapter.id] = itf;
  ++creates_;
  log_.push_back("create " + name);
  return std::unique_ptr<TunAdapter>(new FakeHandle(this, itf.adapter.id, name, true));
}

// Looks without opening: no handle is counted and nothing is logged.
Result<std::optional<TunAdapterInfo>> FakeNetwork::Inspect(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("inspect"); !e.ok()) return e;
  for (auto& [id, itf] : interfaces_) {
    if (itf.adapter.name == name) {
      return std::optional<TunAdapterInfo>(
          TunAdapterInfo{id, itf.adapter.name, itf.adapter.description, itf.guid});
    }
  }
  // A missing adapter is a success with an empty value, where Open gives a kNotFound error.
  return std::optional<TunAdapterInfo>();
}

void FakeNetwork::AddRule(const std::string& out_interface, uint32_t table) {
  std::lock_guard<std::mutex> lock(mu_);
  RoutingRule r;
  r.table = table;
  r.out_interface = out_interface;
  // Numbers follow the count, so the first rule becomes "rule 1" with priority 1. DeleteRule finds
  // rules by this text.
  r.priority = static_cast<uint32_t>(rules_.size() + 1);
  r.system_form = "rule " + std::to_string(r.priority);
  rules_.push_back(r);
}

std::vector<RoutingRule> FakeNetwork::AllRules() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rules_;
}

Result<std::vector<RoutingRule>> FakeNetwork::Rules(AddressFamily family) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("rules"); !e.ok()) return e;
  std::vector<RoutingRule> out;
  for (const RoutingRule& r : rules_) {
    if (r.family == family) out.push_back(r);
  }
  return out;
}

Error FakeNetwork::DeleteRule(const RoutingRule& rule) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("delete_rule"); !e.ok()) return e;
  auto before = rules_.size();
  std::erase_if(rules_, [&](const RoutingRule& r) { return r.system_form == rule.system_form; });
  // An unchanged size means that nothing matched, which is an error here and leaves no log entry.
  if (rules_.size() == before) return Error::New("no such rule", ErrorKind::kNotFound);
  log_.push_back("delete_rule " + rule.out_interface);
  return {};
}

Error FakeNetwork::Remove(const TunAdapterInfo& adapter) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("remove"); !e.ok()) return e;
  auto it = interfaces_.find(adapter.id);
  // Both id and name must match, so outdated information does not remove another adapter. Nothing
  // to remove is a success.
  if (it == interfaces_.end() || it->second.adapter.name != adapter.alias) return {};
  // Open handles do not prevent this. When one is closed later, CloseHandle no longer finds the
  // interface and only passes on a scripted failure.
  interfaces_.erase(it);
  std::erase_if(addresses_, [&](const UnicastAddress& a) { return a.interface_id == adapter.id; });
  std::erase_if(routes_, [&](const Route& r) { return r.interface_id == adapter.id; });
  log_.push_back("remove " + adapter.alias);
  return {};
}

Error FakeNetwork::CloseHandle(InterfaceId id) {
  std::lock_guard<std::mutex> lock(mu_);
  // The scripted error is kept and returned at the end, so a failing close still gives up the
  // handle.
  Error e = Check("close");
  auto it = interfaces_.find(id);
  if (it == interfaces_.end()) return e;
  log_.push_back("close " + it->second.adapter.name);
  // After Create and one Open the count is 2: the first close leaves 1 and the adapter stays, the
  // second leaves 0 and it goes with its routes and addresses.
  if (--it->second.open_handles <= 0 && it->second.removed_on_close) {
    std::erase_if(routes_, [&](const Route& r) { return r.interface_id == id; });
    std::erase_if(addresses_, [&](const UnicastAddress& a) { return a.interface_id == id; });
    interfaces_.erase(it);
  }
  return e;
}

Result<std::vector<Route>> FakeNetwork::Routes(AddressFamily family) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("routes"); !e.ok()) return e;
  std::vector<Route> out;
  for (const Route& r : routes_) {
    if (r.destination.address.family == family) out.push_back(r);
  }
  return out;
}

Error FakeNetwork::DeleteRoute(const Route& route) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("delete_route"); !e.ok()) return e;
  auto it = std::find_if(routes_.begin(), routes_.end(), [&](const Route& r) {
    // The metric and the next hop are not compared; of several matching routes the first goes.
    return r.destination == route.destination && r.interface_id == route.interface_id;
  });
  if (it == routes_.end()) return Error::New("route not found", ErrorKind::kNotFound);
  log_.push_back("delete_route " + route.destination.ToString());
  routes_.erase(it);
  return {};
}

Result<std::vector<Adapter>> FakeNetwork::Adapters() {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("adapters"); !e.ok()) return e;
  std::vector<Adapter> out;
  for (const auto& [id, itf] : interfaces_) out.push_back(itf.adapter);
  return out;
}

Result<Adapter> FakeNetwork::AdapterById(InterfaceId id) {
  std::lock_guard<std::mutex> lock(mu_);
  // Shares the name "adapters" with Adapters(), so a single scripted failure hits whichever is
  // called first.
  if (Error e = Check("adapters"); !e.ok()) return e;
  auto it = interfaces_.find(id);
  if (it == interfaces_.end()) return Error::New("no such interface", ErrorKind::kNotFound);
  return it->second.adapter;
}

Result<std::vector<UnicastAddress>> FakeNetwork::Addresses(AddressFamily family) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("addresses"); !e.ok()) return e;
  std::vector<UnicastAddress> out;
  for (const auto& a : addresses_) {
    if (a.address.family == family) out.push_back(a);
  }
  return out;
}

Error FakeNetwork::DeleteAddress(const UnicastAddress& address) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("delete_address"); !e.ok()) return e;
  auto it = std::find_if(addresses_.begin(), addresses_.end(), [&](const UnicastAddress& a) {
    // The prefix length is not compared; the stored one is used for the subnet below.
    return a.address == address.address && a.interface_id == address.interface_id;
  });
  if (it == addresses_.end()) return Error::New("address not found", ErrorKind::kNotFound);
  log_.push_back("delete_address " + address.address.ToString());
  // The routes the system made for the address go with it.
  const IpPrefix subnet = IpPrefix{it->address, it->prefix_length}.Masked();
  std::erase_if(routes_, [&](const Route& r) {
    return r.system_made && r.interface_id == it->interface_id &&
           r.destination.address.family == subnet.address.family &&
           IpPrefix{r.destination.address, subnet.length}.Masked() == subnet;
  });
  // Erased last, because the test above still reads the address through this iterator.
  addresses_.erase(it);
  return {};
}

Result<std::vector<IpAddress>> FakeNetwork::Servers(InterfaceId id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("dns"); !e.ok()) return e;
  auto it = interfaces_.find(id);
  // An unknown interface has no servers and is no error, unlike in AdapterById.
  if (it == interfaces_.end()) return std::vector<IpAddress>{};
  return it->second.dns;
}

Error FakeNetwork::Clear(InterfaceId id, AddressFamily family) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Error e = Check("clear_dns"); !e.ok()) return e;
  auto it = interfaces_.find(id);
  if (it == interfaces_.end()) return {};
  // Servers of the other family stay. The call is logged even when none matched, but not for an
  // unknown interface.
  std::erase_if(it->second.dns, [&](const IpAddress& a) { return a.family == family; });
  log_.push_back(std::string("clear_dns ") + FamilyName(family));
  return {};
}

}  // namespace korvix::platform::fake
