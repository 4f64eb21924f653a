/*
 * Simulates a host's interface, address and route tables and its outgoing sockets in memory, with
 * results and errors set from outside. Table reads, host-route changes and best-route choices work
 * on the same vectors, so a host route added here takes part in the next lookup. The table flavour
 * decides how interface ids are formed, which is why adapters go in before the addresses and
 * routes that name them. Sockets do no network I/O: each notes what it was told in a record shared
 * with its factory, and a connect returns the result scripted for its peer.
 */
#include "korvix/platform/fake/physical.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "korvix/platform/fake/interface_luid.h"

namespace korvix::platform::fake {
namespace {

bool Contains(const IpPrefix& prefix, const IpAddress& ip) {
  if (prefix.address.family != ip.family) return false;
  const IpPrefix masked = prefix.Masked();
  IpPrefix probe{ip, prefix.length};
  return probe.Masked().address == masked.address;
}

// Windows finds a row by its interface LUID (the index it ignores when the LUID is set).
bool SameRow(const Route& r, const HostRoute& h) {
  // A host route covers one address, so its length is the full width: 4 bytes give 32, 16 bytes
  // give 128. Metric 1 is what AddHostRoute writes; a seeded route to the same host with another
  // metric counts as a different row.
  return r.destination.address == h.destination &&
         r.destination.length == h.destination.size() * 8 && r.interface_id == h.interface_id &&
         r.next_hop == h.next_hop && r.metric == 1;
}

}  // namespace

TableFlavour TableFlavourFromEnvironment() {
  const char* v = std::getenv("KORVIX_FAKE_TABLES");
  // Only the exact lower-case text "windows" selects that flavour; an unset variable or other text
  // gives Linux.
  return v && std::strcmp(v, "windows") == 0 ? TableFlavour::kWindows : TableFlavour::kLinux;
}

// On Linux the id is the index itself. On Windows an adapter already in the table keeps the id it
// was given, so later addresses and routes agree with it even though they pass no interface type;
// only an unknown index gets a newly derived LUID.
InterfaceId FakePhysicalNetwork::IdOf(uint32_t index, uint32_t if_type) const {
  if (flavour == TableFlavour::kLinux) return index;
  for (const Adapter& a : adapters) {
    if (a.index == index) return a.id;
  }
  return LuidOf(index, if_type);
}

uint32_t FakePhysicalNetwork::AddAdapter(uint32_t index, const std::string& name,
                                         const std::string& description, uint32_t if_type,
                                         uint32_t metric) {
  Adapter a;
  a.id = IdOf(index, if_type);
  a.index = index;
  a.name = name;
  a.description = description;
  a.if_type = if_type;
  a.up = true;
  a.metric_v4 = metric;
  a.metric_v6 = metric;
  adapters.push_back(a);
  return index;
}

// The prefix text must be valid, and on Windows the adapter must already be there for the address
// to carry its id.
void FakePhysicalNetwork::AddAddress(uint32_t index, const std::string& prefix) {
  auto p = IpPrefix::Parse(prefix);
  addresses.push_back(UnicastAddress{p->address, p->length, IdOf(index)});
}

void FakePhysicalNetwork::AddRoute(const std::string& destination, const std::string& next_hop,
                                   uint32_t index, uint32_t metric, uint32_t protocol) {
  Route r;
  r.destination = *IpPrefix::Parse(destination);
  // The family is set even without a next hop, so an on-link route holds an unspecified address of
  // the right family.
  r.next_hop.family = r.destination.address.family;
  if (!next_hop.empty()) r.next_hop = *IpAddress::Parse(next_hop);
  r.interface_id = IdOf(index);
  r.interface_index = index;
  r.metric = metric;
  // The protocol is kept only for the Windows flavour; on Linux the route keeps its default and
  // the argument is ignored.
  if (flavour == TableFlavour::kWindows) r.protocol = protocol;
  routes.push_back(r);
}

Result<std::vector<Adapter>> FakePhysicalNetwork::ReadAdapters() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!adapters_error.ok()) return adapters_error;
  return adapters;
}

Result<std::vector<Route>> FakePhysicalNetwork::ReadRoutes(AddressFamily family) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!routes_error.ok()) return routes_error;
  std::vector<Route> out;
  for (const Route& r : routes) {
    if (r.destination.address.family == family) out.push_back(r);
  }
  return out;
}

Result<std::vector<UnicastAddress>> FakePhysicalNetwork::ReadAddresses(AddressFamily family) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!addresses_error.ok()) return addresses_error;
  std::vector<UnicastAddress> out;
  for (const UnicastAddress& a : addresses) {
    if (a.address.family == family) out.push_back(a);
  }
  return out;
}

Result<RouteChoice> FakePhysicalNetwork::BestRoute(const IpAddress& destination,
                                                   uint32_t if_index) {
  std::lock_guard<std::mutex> lock(mu_);
  // Recorded before the error check, so calls that fail are listed too.
  best_route_calls.push_back(if_index);
  if (!best_route_error.ok()) return best_route_error;
  const Route* best = nullptr;
  for (const Route& r : routes) {
    // Index 0 means any interface; another value limits the choice to routes on that interface.
    if (if_index != 0 && r.interface_index != if_index) continue;
    if (!Contains(r.destination, destination)) continue;
    if (!best || r.destination.length > best->destination.length ||
        (r.destination.length == best->destination.length && r.metric < best->metric))
      best = &r;
  }
  if (!best) return Error::New("no route", ErrorKind::kNotFound);
  RouteChoice out;
  out.destination = best->destination;
  out.next_hop = best->next_hop;
  out.interface_index = best->interface_index;
  out.interface_id = best->interface_id;
  out.metric = best->metric;
  // The source is the first address of the right family on the chosen interface. When there is
  // none, only its family is set and the call still succeeds.
  out.source.family = destination.family;
  for (const UnicastAddress& a : addresses) {
    if (a.interface_id == best->interface_id && a.address.family == destination.family) {
      out.source = a.address;
      break;
    }
  }
  return out;
}

std::string FakePhysicalNetwork::Describe(const HostRoute& route) {
  return route.destination.ToString() + "/" + std::to_string(route.destination.size() * 8) +
         " via " + (route.next_hop.IsUnspecified() ? "link" : route.next_hop.ToString()) + " if " +
         std::to_string(route.interface_index);
}

Error FakePhysicalNetwork::AddHostRoute(const HostRoute& route) {
  // Runs before the lock is taken, so the callback may call methods that lock mu_ without a
  // deadlock. It also sees attempts that are refused further down.
  if (on_add) on_add(route);
  std::lock_guard<std::mutex> lock(mu_);
  if (!add_error.ok()) return add_error;
  if (flavour == TableFlavour::kWindows) {
    // Windows takes the interface by its LUID; one that names no interface is refused.
    const bool known = std::any_of(adapters.begin(), adapters.end(),
                                   [&](const Adapter& a) { return a.id == route.interface_id; });
    if (!known) return Error::System("create host route", 1168, "Element not found.");
  }
  for (const Route& r : routes) {
    if (SameRow(r, route)) return Error::New("route exists", ErrorKind::kExists);
  }
  Route r;
  r.destination.address = route.destination;
  r.destination.length = static_cast<uint8_t>(route.destination.size() * 8);
  r.next_hop = route.next_hop;
  r.interface_id = route.interface_id;
  r.interface_index = route.interface_index;
  // Must stay equal to the metric SameRow expects, or duplicates would go unnoticed and
  // DeleteHostRoute would not find the row.
  r.metric = 1;
  if (flavour == TableFlavour::kWindows) r.protocol = kRouteProtocolNetmgmt;
  routes.push_back(r);
  // Logged after the table has changed, so the log holds successful changes only, in the order
  // they were made.
  log.push_back("add " + Describe(route));
  return {};
}

Error FakePhysicalNetwork::DeleteHostRoute(const HostRoute& route) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!delete_error.ok()) return delete_error;
  auto it =
      std::find_if(routes.begin(), routes.end(), [&](const Route& r) { return SameRow(r, route); });
  if (it == routes.end()) return Error::New("route not found", ErrorKind::kNotFound);
  routes.erase(it);
  log.push_back("delete " + Describe(route));
  return {};
}

// A socket that keeps its settings in a Record and takes its results from the owner. The owner is
// held by plain pointer and its mutex is locked even in the destructor, so it must outlive its
// sockets. The record is shared, so it can still be read after the socket is gone, with closed
// then set.
class FakeSocket final : public PhysicalSocket {
 public:
  FakeSocket(FakePhysicalSockets* owner, std::shared_ptr<FakePhysicalSockets::Record> record)
      : owner_(owner), record_(std::move(record)) {}
  ~FakeSocket() override {
    std::lock_guard<std::mutex> lock(owner_->mu_);
    record_->closed = true;
  }
  AddressFamily family() const override { return record_->family; }
  Error SetOutgoingInterface(uint32_t if_index) override {
    std::lock_guard<std::mutex> lock(owner_->mu_);
    if (!owner_->outgoing_interface_error.ok()) return owner_->outgoing_interface_error;
    record_->outgoing_interface = if_index;
    return {};
  }
  Error BindSource(const IpAddress& source) override {
    std::lock_guard<std::mutex> lock(owner_->mu_);
    if (!owner_->bind_error.ok()) return owner_->bind_error;
    record_->source = source;
    return {};
  }
  Error Connect(const IpEndpoint& peer, std::chrono::milliseconds budget) override {
    FakePhysicalSockets::Script script;
    {
      std::lock_guard<std::mutex> lock(owner_->mu_);
      record_->peer = peer;
      record_->budget = budget;
      // A peer without a script gets a default Script. The entry is copied and stays in the map,
      // so repeated connects to one peer give the same result.
      if (auto it = owner_->connects.find(peer.ToString()); it != owner_->connects.end())
        script = it->second;
    }
    uint64_t spent = script.takes_ms;
    // A timeout uses up the caller's whole budget whatever takes_ms says: with takes_ms 50 and a
    // budget of 3000 ms, 3000 is spent. An error that matches SocketWaitFailed is left out of this
    // and spends its scripted 50.
    if (script.error.kind() == ErrorKind::kTimeout && !script.error.Is(SocketWaitFailed()))
      spent = static_cast<uint64_t>(budget.count());
    // Called with the lock released, so the callback may use this factory again.
    if (owner_->advance && spent) owner_->advance(spent);
    return script.error;
  }
  Error SendAll(std::string_view, std::chrono::milliseconds) override {
    return Error::New("send: not scripted");
  }
  Result<size_t> ReceiveSome(char*, size_t, std::chrono::milliseconds) override {
    return Error::New("receive: not scripted");
  }
  Result<IpEndpoint> LocalEndpoint() const override {
    std::lock_guard<std::mutex> lock(owner_->mu_);
    IpEndpoint out;
    // Only a source set by BindSource shows up here; connecting does not fill in an address.
    if (record_->source) out.address = *record_->source;
    return out;
  }

 private:
  FakePhysicalSockets* owner_;
  std::shared_ptr<FakePhysicalSockets::Record> record_;
};

Error FakePhysicalSockets::Startup() {
  std::lock_guard<std::mutex> lock(mu_);
  // Counts failed attempts as well.
  ++startups;
  return startup_error;
}

Result<std::unique_ptr<PhysicalSocket>> FakePhysicalSockets::Open(AddressFamily family,
                                                                  SocketType type) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!open_error.ok()) return open_error;
  auto record = std::make_shared<Record>();
  record->family = family;
  record->type = type;
  // The list and the socket share one record, so later changes made through the socket are visible
  // to whoever holds the list. A failed open adds nothing.
  opened_.push_back(record);
  return std::unique_ptr<PhysicalSocket>(new FakeSocket(this, record));
}

std::vector<std::shared_ptr<FakePhysicalSockets::Record>> FakePhysicalSockets::opened() const {
  std::lock_guard<std::mutex> lock(mu_);
  return opened_;
}

}  // namespace korvix::platform::fake
