// Per-link DNS servers through systemd-resolved over D-Bus. libsystemd is loaded at run time, so
// the helper still runs where it is missing; without resolved running there are no per-link
// servers to read or clear.
#include "korvix/platform/interface_dns.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>

#include "platform/linux/sd_bus.h"

namespace korvix::platform {
namespace {

using linux_bus::sd_bus;
using linux_bus::sd_bus_error;
using linux_bus::sd_bus_message;
using SdBus = linux_bus::SdBus;
const SdBus& Lib() { return linux_bus::SdBusLibrary(); }

constexpr const char* kDest = "org.freedesktop.resolve1";
constexpr const char* kPath = "/org/freedesktop/resolve1";
constexpr const char* kManager = "org.freedesktop.resolve1.Manager";

// The folder's presence is taken as the service running. When it is missing, Servers returns an
// empty list and Clear succeeds before the library or the bus is touched.
bool ResolvedRuns() {
  struct stat st {};
  return ::stat("/run/systemd/resolve", &st) == 0 && S_ISDIR(st.st_mode);
}

// resolved's own answer that it does not manage the link, or that it is not on the bus.
bool IsAbsent(const sd_bus_error& e) {
  // An error that was never filled in has a null name, which strcmp must not be given.
  if (!e.name) return false;
  return std::strcmp(e.name, "org.freedesktop.resolve1.NoSuchLink") == 0 ||
         std::strcmp(e.name, "org.freedesktop.DBus.Error.ServiceUnknown") == 0 ||
         std::strcmp(e.name, "org.freedesktop.DBus.Error.NameHasNoOwner") == 0;
}

// sd-bus calls return a negative errno, so r = -13 is reported as code 13. The text is the bus's
// own message if there is one, else strerror's. Call it before error_free, which releases the
// strings in e.
Error BusError(const char* context, int r, const sd_bus_error& e) {
  std::string text = e.message ? e.message : std::strerror(r < 0 ? -r : r);
  return Error::System(context, r < 0 ? -r : r, text);
}

// Owns one system bus connection for the length of a call. get() is null when libsystemd is not
// loaded or the bus did not open, so callers test it first.
class Bus {
 public:
  Bus() {
    if (Lib().loaded && Lib().open_system(&bus_) < 0) bus_ = nullptr;
  }
  ~Bus() {
    if (bus_) Lib().flush_close_unref(bus_);
  }
  sd_bus* get() const { return bus_; }

 private:
  sd_bus* bus_ = nullptr;
};

// Holds no fields: each call opens and closes its own connection, so the one shared instance
// carries nothing from call to call.
class ResolvedDns final : public InterfaceDns {
 public:
  // Asks the manager for the link's object path, then reads the DNS property of that object, an
  // array of (family, address bytes) structs. An empty list can mean that resolved is not running,
  // that it does not manage the link, or that the link has no servers.
  Result<std::vector<IpAddress>> Servers(InterfaceId id) override {
    std::vector<IpAddress> out;
    if (!ResolvedRuns()) return out;
    const SdBus& l = Lib();
    if (!l.loaded) return Error::New("read link DNS: libsystemd is not available");
    Bus bus;
    if (!bus.get()) return Error::New("read link DNS: system bus unavailable");
    sd_bus_error err{};
    sd_bus_message* reply = nullptr;
    int r = l.call_method(bus.get(), kDest, kPath, kManager, "GetLink", &err, &reply, "i",
                          static_cast<int>(id));
    if (r < 0) {
      // Both IsAbsent and BusError read the strings in err, so they run before error_free.
      bool absent = IsAbsent(err);
      Error e = absent ? Error() : BusError("read link DNS", r, err);
      l.error_free(&err);
      if (absent) return out;
      return e;
    }
    const char* path = nullptr;
    r = l.message_read(reply, "o", &path);
    // The path points into the reply's memory, so it is copied before the reply is released.
    std::string link_path = r >= 0 && path ? path : "";
    l.message_unref(reply);
    reply = nullptr;
    if (link_path.empty()) return Error::New("read link DNS: malformed reply");
    r = l.get_property(bus.get(), kDest, link_path.c_str(), "org.freedesktop.resolve1.Link", "DNS",
                       &err, &reply, "a(iay)");
    if (r < 0) {
      Error e = BusError("read link DNS", r, err);
      l.error_free(&err);
      return e;
    }
    Error e;
    if (l.enter_container(reply, 'a', "(iay)") < 0) {
      e = Error::New("read link DNS: malformed reply");
    } else {
      // Entering gives a positive result for each struct and 0 at the end of the array.
      while (l.enter_container(reply, 'r', "iay") > 0) {
        int family = 0;
        const void* data = nullptr;
        size_t size = 0;
        if (l.message_read(reply, "i", &family) < 0 ||
            l.message_read_array(reply, 'y', &data, &size) < 0) {
          e = Error::New("read link DNS: malformed reply");
          break;
        }
        IpAddress ip;
        ip.family = family == AF_INET6 ? AddressFamily::kIPv6 : AddressFamily::kIPv4;
        // Only an address of exactly ip.size() bytes is copied, which bounds the memcpy. An entry
        // of another length is left out and the rest of the list is still read.
        if (size == ip.size()) {
          std::memcpy(ip.bytes.data(), data, size);
          out.push_back(ip);
        }
        // Leaving the struct moves the reader on to the next element; without it the next
        // enter_container would not start at a struct.
        l.exit_container(reply);
      }
      l.exit_container(reply);
    }
    l.message_unref(reply);
    if (!e.ok()) return e;
    return out;
  }

  // Sends an empty server list, then an empty domain list. The family is ignored, so clearing for
  // IPv4 clears the IPv6 servers too. It stops at the first failure, which can leave the domains
  // in place after the servers are gone.
  Error Clear(InterfaceId id, AddressFamily) override {
    if (!ResolvedRuns()) return {};
    const SdBus& l = Lib();
    if (!l.loaded) return Error::New("clear link DNS: libsystemd is not available");
    Bus bus;
    if (!bus.get()) return Error::New("clear link DNS: system bus unavailable");
    // resolved keeps one server list per link for both families, and one domain list.
    struct Call {
      const char* member;
      const char* types;
    };
    for (const Call& c : {Call{"SetLinkDNS", "ia(iay)"}, Call{"SetLinkDomains", "ia(sb)"}}) {
      sd_bus_error err{};
      sd_bus_message* reply = nullptr;
      // The last argument is the array's element count: with 0, no struct values follow it.
      int r = l.call_method(bus.get(), kDest, kPath, kManager, c.member, &err, &reply, c.types,
                            static_cast<int>(id), 0);
      if (reply) l.message_unref(reply);
      if (r < 0) {
        bool absent = IsAbsent(err);
        Error e = BusError("clear link DNS", r, err);
        l.error_free(&err);
        // A link that resolved does not know has nothing to clear, so this counts as success.
        if (absent) return {};
        return e;
      }
    }
    return {};
  }
};

}  // namespace

InterfaceDns& SystemInterfaceDns() {
  static ResolvedDns* dns = new ResolvedDns();  // never destroyed
  return *dns;
}

}  // namespace korvix::platform
