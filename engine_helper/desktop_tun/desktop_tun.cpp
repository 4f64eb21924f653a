/*
 * Reads the tunnel's settings out of the configuration and manages the life of its network
 * adapter. Settings pass from parsing to opening, which takes an existing adapter of that name or
 * creates one and wraps it in an owning handle. Closing or destroying the handle strips the
 * interface of routes, addresses and DNS and then releases the adapter. System access goes through
 * the pointers in Network, which are copied into the handle and not owned by it, so what they
 * point to must outlive it.
 */
#include "engine_helper/desktop_tun/desktop_tun.h"

#include <charconv>
#include <optional>

#include "support/crypto/crypto.h"
#include "support/quote/quote.h"

namespace korvix::desktop_tun {
namespace {

using platform::AddressFamily;
using platform::InterfaceId;

// Needs a non-null adapter: the constructor reads the name and id from it. adapter_ must stay
// declared before name_ and id_, because members are initialized in declaration order and both are
// read from adapter_ after the parameter has been moved from.
class PlatformOwned final : public Owned {
 public:
  PlatformOwned(Network network, std::unique_ptr<platform::TunAdapter> adapter)
      : network_(network),
        adapter_(std::move(adapter)),
        name_(adapter_->name()),
        id_(adapter_->id()) {}
  // Releases the adapter when the owner never called Close. A failure found here is dropped, so a
  // caller who wants to know of it must call Close first.
  ~PlatformOwned() override { Close(); }

  Error Close() override {
    if (!adapter_) return {};
    std::vector<Error> errors;
    // Stripping comes before the adapter's own Close, while the id still stands for this
    // interface. An id of 0 means there is no interface to strip. Passing false lets the remaining
    // steps run after a failure.
    if (id_ != 0) errors.push_back(StripInterface(network_, id_, false));
    errors.push_back(adapter_->Close());
    // The adapter is let go even when its Close failed, which is what makes a second Close return
    // at once with no error.
    adapter_.reset();
    id_ = 0;
    return Error::Join(errors);
  }
  std::string FDDecimal() const override { return adapter_ ? adapter_->FDDecimal() : ""; }
  // Served from the copy taken at construction, so the name stays available after Close, when
  // FDDecimal is already empty.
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

using json::Value;

// Go's decoder error for a value of the wrong kind in a struct field.
Error TypeError(const Value& v, std::string_view field, std::string_view type) {
  return Error::New(std::string("json: cannot unmarshal ") + json::KindName(v.kind()) +
                    " into Go struct field " + std::string(field) + " of type " +
                    std::string(type));
}

// The typed reads leave the target as it was for a JSON null, as Go's decoder does.
Error ReadString(const Value& v, std::string_view field, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return TypeError(v, field, "string");
  out = v.text();
  return {};
}

Error ReadStrings(const Value& v, std::string_view field, std::vector<std::string>& out) {
  if (v.is_null()) {
    // Unlike the scalar reads, a null here empties the list, so a null "gateway" counts as a
    // missing one.
    out.clear();
    return {};
  }
  if (!v.is_array()) return TypeError(v, field, "[]string");
  std::vector<std::string> list;
  for (const Value& item : v.items()) {
    std::string s;
    if (Error e = ReadString(item, field, s); !e.ok()) return e;
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return {};
}

// An integer literal from 0 to 2^32-1 ("1.0" and "1e3" are not integers to Go either).
Error ReadUint32(const Value& v, std::string_view field, uint32_t& out) {
  if (v.is_null()) return {};
  if (v.kind() != Value::Kind::kNumber) return TypeError(v, field, "uint32");
  const std::string& literal = v.text();
  uint64_t n = 0;
  // from_chars takes no sign for an unsigned target, so "-1" fails at once. For "1.5" it stops at
  // the point, and the check on end refuses the rest. "4294967296" fits the 64-bit n and is caught
  // by the last test.
  auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), n);
  if (ec != std::errc() || end != literal.data() + literal.size() || n > 0xFFFFFFFFull) {
    return Error::New("json: cannot unmarshal number " + literal + " into Go struct field " +
                      std::string(field) + " of type uint32");
  }
  out = static_cast<uint32_t>(n);
  return {};
}

// A reader over a value already known to be an object (or null).
json::ObjectReader ReaderOf(const Value& object) {
  return std::move(json::ObjectReader::From(object)).value();
}

}  // namespace

Result<json::Value> ParseConfig(std::string_view config) {
  json::SyntaxPlace place;
  auto parsed = json::ParseValue(config, &place);
  if (parsed.ok()) return parsed;
  if (place.end_of_input) return Error::New("unexpected end of JSON input");
  // The offset counts from 0 and the message from 1: offset 4 is reported as byte 5.
  return Error::New("invalid JSON at byte " + std::to_string(place.offset + 1));
}

// Works in two stages: the loop type-checks the inbounds and keeps the first tunnel, then the
// checks below it look for missing values. A wrongly typed member is therefore reported ahead of a
// missing one: a tunnel with no gateway and "mtu":"9000" fails on the mtu.
Result<Settings> ParseSettings(std::string_view config) {
  auto parsed = ParseConfig(config);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object() && !parsed->is_null()) return TypeError(*parsed, "", "struct");
  json::ObjectReader root = ReaderOf(*parsed);
  const Value* inbounds = root.Find("inbounds");
  std::optional<Settings> found;
  if (inbounds && !inbounds->is_null()) {
    if (!inbounds->is_array()) return TypeError(*inbounds, ".inbounds", "[]inbound");
    // The loop does not stop at the first tunnel, so a wrong type in a later inbound still fails
    // the whole configuration.
    for (const Value& item : inbounds->items()) {
      if (item.is_null()) continue;
      if (!item.is_object()) return TypeError(item, ".inbounds", "inbound");
      json::ObjectReader inbound = ReaderOf(item);
      Settings s;
      // Makes an absent or null "mtu" end up the same as a written 0, which becomes 1500 after the
      // loop.
      s.mtu = 0;
      // Decoded only so that a "protocol" that is no text is refused as the core refuses it;
      // which inbound is the tunnel's is json::IsTunInbound's rule, below.
      std::string protocol;
      if (const Value* p = inbound.Find("protocol")) {
        if (Error e = ReadString(*p, ".inbounds.protocol", protocol); !e.ok()) return e;
      }
      if (const Value* st = inbound.Find("settings"); st && !st->is_null()) {
        if (!st->is_object()) return TypeError(*st, ".inbounds.settings", "settings");
        json::ObjectReader settings = ReaderOf(*st);
        struct Field {
          const char* name;
          Error (*read)(const Value&, Settings&);
        };
        // The lambdas capture nothing, so they convert to plain function pointers. Table order
        // decides which error is reported when several members are wrong: a bad "name" comes
        // before a bad "mtu". A new setting needs a row here to be read.
        static const Field kFields[] = {
            {"name", [](const Value& v,
                        Settings& s) { return ReadString(v, ".inbounds.settings.name", s.name); }},
            {"desc", [](const Value& v,
                        Settings& s) { return ReadString(v, ".inbounds.settings.desc", s.desc); }},
            {"mtu", [](const Value& v,
                       Settings& s) { return ReadUint32(v, ".inbounds.settings.mtu", s.mtu); }},
            {"gateway",
             [](const Value& v, Settings& s) {
               return ReadStrings(v, ".inbounds.settings.gateway", s.gateway);
             }},
            {"autoSystemRoutingTable",
             [](const Value& v, Settings& s) {
               return ReadStrings(v, ".inbounds.settings.autoSystemRoutingTable", s.routes);
             }},
        };
        for (const Field& f : kFields) {
          if (const Value* v = settings.Find(f.name)) {
            if (Error e = f.read(*v, s); !e.ok()) return e;
          }
        }
      }
      // The same inbound that the assembly and the journal take for the tunnel's.
      if (!found && json::IsTunInbound(item)) found = std::move(s);
    }
  }
  if (!found) return Error::New("config missing tun inbound");
  if (found->name.empty()) return Error::New("tun inbound missing name");
  if (found->gateway.empty()) return Error::New("tun inbound missing gateway");
  if (found->mtu == 0) found->mtu = 1500;
  return *found;
}

Network SystemNetwork() {
  // The values follow the field order of Network. The pointers refer to objects the platform layer
  // hands out by reference, so nobody frees them through Network.
  return Network{&platform::SystemTunDriver(), &platform::SystemRouteTable(),
                 &platform::SystemAddressTable(), &platform::SystemInterfaceDns(),
                 platform::SystemTunPlatform().has_guid};
}

Result<platform::Guid> AdapterGuid(std::string_view name) {
  auto digest = crypto::Md5(crypto::AsBytes(name));
  if (!digest.ok()) return digest.error();
  platform::Guid g{};
  // Bytes are copied in digest order with no swapping, and Guid must have room for the 16 bytes of
  // an MD5.
  std::copy(digest->begin(), digest->end(), g.begin());
  return g;
}

Result<std::unique_ptr<platform::TunAdapter>> openOrCreateAdapter(const Network& network,
                                                                  const std::string& name,
                                                                  const std::string& tunnel_type) {
  // An adapter that opens is taken as it is; tunnel_type and the GUID matter only for a new one.
  // Any failure to open leads on to Create, and if that fails too, the caller sees the error from
  // Create.
  auto opened = network.driver->Open(name);
  if (opened.ok()) return std::move(opened.value());
  // The digest is only worked out where the system uses it: on Linux it would cost the helper
  // the crypto library's set-up for nothing.
  platform::Guid guid{};
  if (network.has_guid) {
    auto derived = AdapterGuid(name);
    if (!derived.ok()) {
      return Error::Wrap("wintun open/create " + quote::Quote(name), derived.error());
    }
    guid = *derived;
  }
  auto created = network.driver->Create(name, tunnel_type, guid);
  if (!created.ok()) {
    return Error::Wrap("wintun open/create " + quote::Quote(name), created.error());
  }
  return std::move(created.value());
}

Result<std::unique_ptr<Owned>> openOwned(const Network& network, const std::string& name,
                                         const std::string& description, uint32_t,
                                         const std::vector<std::string>&,
                                         const std::vector<std::string>&) {
  // Checked before the driver is touched, so an empty name neither opens nor creates anything.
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

// Within each family the routes go before the addresses, and the addresses are listed only after
// that. A failed listing skips just the deletions that depend on it, unless stop_at_first ends the
// run.
Error StripInterface(const Network& network, InterfaceId id, bool stop_at_first) {
  std::vector<Error> errors;
  // Records a failure and answers whether to stop now. When it answers true, the list holds
  // exactly one error, so errors.front() is the one just noted.
  auto note = [&](Error e) {
    if (e.ok()) return false;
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
    // Runs once per family even if the routes or addresses of that family failed, as long as
    // stop_at_first is false.
    if (note(network.dns->Clear(id, family))) return errors.front();
  }
  return Error::Join(errors);
}

}  // namespace korvix::desktop_tun
