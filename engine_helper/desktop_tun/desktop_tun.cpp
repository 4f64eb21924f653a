#include "engine_helper/desktop_tun/desktop_tun.h"

#include "engine_helper/desktop_tun/config_json.h"
#include "support/crypto/crypto.h"

namespace korvix::desktop_tun {
namespace {

using platform::AddressFamily;
using platform::InterfaceId;

class PlatformOwned final : public Owned {
 public:
  PlatformOwned(Network network, std::unique_ptr<platform::TunAdapter> adapter)
      : network_(network), adapter_(std::move(adapter)), name_(adapter_->name()),
        id_(adapter_->id()) {}
  ~PlatformOwned() override { Close(); }

  Error Close() override {
    if (!adapter_) return {};
    std::vector<Error> errors;
    if (id_ != 0) errors.push_back(StripInterface(network_, id_, false));
    errors.push_back(adapter_->Close());
    adapter_.reset();
    id_ = 0;
    return Error::Join(errors);
  }
  std::string FDDecimal() const override { return adapter_ ? adapter_->FDDecimal() : ""; }
  std::string Name() const override { return name_; }

 private:
  Network network_;
  std::unique_ptr<platform::TunAdapter> adapter_;
  std::string name_;
  InterfaceId id_;
};

// A route or address that vanished between listing and deleting (an address takes its own
// routes with it) is gone as wanted.
Error IgnoreGone(Error e) { return e.kind() == ErrorKind::kNotFound ? Error() : e; }

}  // namespace

Result<Settings> ParseSettings(std::string_view config) {
  using cfgjson::Member;
  auto root = cfgjson::Parse(config);
  if (!root.ok()) return root.error();
  if (!root->is_object() && !root->is_null()) {
    return cfgjson::TypeError(*root, "", "struct");
  }
  const cfgjson::Json* inbounds = Member(*root, "inbounds");
  std::optional<Settings> found;
  if (inbounds && !inbounds->is_null()) {
    if (!inbounds->is_array()) return cfgjson::TypeError(*inbounds, ".inbounds", "[]inbound");
    for (const auto& inbound : *inbounds) {
      if (inbound.is_null()) continue;
      if (!inbound.is_object()) return cfgjson::TypeError(inbound, ".inbounds", "inbound");
      std::string protocol;
      Settings s;
      s.mtu = 0;
      if (const auto* p = Member(inbound, "protocol")) {
        if (Error e = cfgjson::ReadString(*p, ".inbounds.protocol", protocol)) return e;
      }
      if (const auto* st = Member(inbound, "settings"); st && !st->is_null()) {
        if (!st->is_object()) return cfgjson::TypeError(*st, ".inbounds.settings", "settings");
        struct Field {
          const char* name;
          Error (*read)(const cfgjson::Json&, Settings&);
        };
        static const Field kFields[] = {
            {"name",
             [](const cfgjson::Json& v, Settings& s) {
               return cfgjson::ReadString(v, ".inbounds.settings.name", s.name);
             }},
            {"desc",
             [](const cfgjson::Json& v, Settings& s) {
               return cfgjson::ReadString(v, ".inbounds.settings.desc", s.desc);
             }},
            {"mtu",
             [](const cfgjson::Json& v, Settings& s) {
               return cfgjson::ReadUint32(v, ".inbounds.settings.mtu", s.mtu);
             }},
            {"gateway",
             [](const cfgjson::Json& v, Settings& s) {
               return cfgjson::ReadStrings(v, ".inbounds.settings.gateway", s.gateway);
             }},
            {"autoSystemRoutingTable",
             [](const cfgjson::Json& v, Settings& s) {
               return cfgjson::ReadStrings(v, ".inbounds.settings.autoSystemRoutingTable",
                                           s.routes);
             }},
        };
        for (const Field& f : kFields) {
          if (const auto* v = Member(*st, f.name)) {
            if (Error e = f.read(*v, s)) return e;
          }
        }
      }
      if (!found && protocol == "tun") found = std::move(s);
    }
  }
  if (!found) return Error::New("config missing tun inbound");
  if (found->name.empty()) return Error::New("tun inbound missing name");
  if (found->gateway.empty()) return Error::New("tun inbound missing gateway");
  if (found->mtu == 0) found->mtu = 1500;
  return *found;
}

Network SystemNetwork() {
  return Network{&platform::SystemTunDriver(), &platform::SystemRouteTable(),
                 &platform::SystemAddressTable(), &platform::SystemInterfaceDns()};
}

Result<platform::Guid> AdapterGuid(std::string_view name) {
  auto digest = crypto::Md5(crypto::AsBytes(name));
  if (!digest.ok()) return digest.error();
  platform::Guid g{};
  std::copy(digest->begin(), digest->end(), g.begin());
  return g;
}

Result<std::unique_ptr<platform::TunAdapter>> openOrCreateAdapter(const Network& network,
                                                                  const std::string& name,
                                                                  const std::string& tunnel_type) {
  auto opened = network.driver->Open(name);
  if (opened.ok()) return std::move(opened.value());
  auto guid = AdapterGuid(name);
  if (!guid.ok()) return Error::Wrap("wintun open/create " + cfgjson::GoQuote(name), guid.error());
  auto created = network.driver->Create(name, tunnel_type, *guid);
  if (!created.ok()) {
    return Error::Wrap("wintun open/create " + cfgjson::GoQuote(name), created.error());
  }
  return std::move(created.value());
}

Result<std::unique_ptr<Owned>> openOwned(const Network& network, const std::string& name,
                                         const std::string& description, uint32_t,
                                         const std::vector<std::string>&,
                                         const std::vector<std::string>&) {
  if (name.empty()) return Error::New("windows owned TUN requires name");
  std::string tunnel_type = description.empty() ? std::string(kDefaultTunnelType) : description;
  auto adapter = openOrCreateAdapter(network, name, tunnel_type);
  if (!adapter.ok()) return adapter.error();
  return std::unique_ptr<Owned>(new PlatformOwned(network, std::move(adapter.value())));
}

Result<std::unique_ptr<Owned>> Open(const Settings& s, const Network& network) {
  return openOwned(network, s.name, s.desc, s.mtu, s.gateway, s.routes);
}

Result<std::unique_ptr<Owned>> Open(const Settings& settings) {
  return Open(settings, SystemNetwork());
}

Error StripInterface(const Network& network, InterfaceId id, bool stop_at_first) {
  std::vector<Error> errors;
  auto note = [&](Error e) {
    if (!e) return false;
    errors.push_back(e);
    return stop_at_first;
  };
  for (AddressFamily family : {AddressFamily::kIPv4, AddressFamily::kIPv6}) {
    auto routes = network.routes->RoutesOf(family, id);
    if (!routes.ok()) {
      if (note(routes.error())) return errors.front();
    } else {
      for (const platform::Route& r : *routes) {
        // Routes the system made for an address go with the address.
        if (r.system_made) continue;
        if (note(IgnoreGone(network.routes->DeleteRoute(r)))) return errors.front();
      }
    }
    auto addresses = network.addresses->AddressesOf(family, id);
    if (!addresses.ok()) {
      if (note(addresses.error())) return errors.front();
    } else {
      for (const platform::UnicastAddress& a : *addresses) {
        if (note(IgnoreGone(network.addresses->DeleteAddress(a)))) return errors.front();
      }
    }
    if (note(network.dns->Clear(id, family))) return errors.front();
  }
  return Error::Join(errors);
}

}  // namespace korvix::desktop_tun
