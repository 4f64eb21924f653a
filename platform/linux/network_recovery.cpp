// systemd-resolved's FlushCaches over D-Bus. libsystemd is loaded at run time, so that the
// programs still run where it is missing; without resolved there is no cache to flush.
#include "korvix/platform/network_recovery.h"

#include <dlfcn.h>
#include <sys/stat.h>

namespace korvix::platform {
namespace {

struct sd_bus;
struct sd_bus_message;
struct sd_bus_error {
  const char* name;
  const char* message;
  int need_free;
};

struct FlushLib {
  int (*open_system)(sd_bus**) = nullptr;
  sd_bus* (*flush_close_unref)(sd_bus*) = nullptr;
  int (*call_method)(sd_bus*, const char*, const char*, const char*, const char*, sd_bus_error*,
                     sd_bus_message**, const char*, ...) = nullptr;
  sd_bus_message* (*message_unref)(sd_bus_message*) = nullptr;
  void (*error_free)(sd_bus_error*) = nullptr;
  bool loaded = false;
};

const FlushLib& Lib() {
  static FlushLib* lib = [] {
    auto* l = new FlushLib();
    void* h = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return l;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      return fn != nullptr;
    };
    l->loaded = sym(l->open_system, "sd_bus_open_system") &&
                sym(l->flush_close_unref, "sd_bus_flush_close_unref") &&
                sym(l->call_method, "sd_bus_call_method") &&
                sym(l->message_unref, "sd_bus_message_unref") &&
                sym(l->error_free, "sd_bus_error_free");
    return l;
  }();
  return *lib;
}

class ResolvedCache final : public ResolverCache {
 public:
  bool Flush() override {
    // resolved keeps its runtime folder while it runs; without it, asking the bus would only
    // wait for an activation that cannot happen.
    struct stat st {};
    if (::stat("/run/systemd/resolve", &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    const FlushLib& lib = Lib();
    if (!lib.loaded) return false;
    sd_bus* bus = nullptr;
    if (lib.open_system(&bus) < 0 || !bus) return false;
    sd_bus_error error{nullptr, nullptr, 0};
    sd_bus_message* reply = nullptr;
    const int r =
        lib.call_method(bus, "org.freedesktop.resolve1", "/org/freedesktop/resolve1",
                        "org.freedesktop.resolve1.Manager", "FlushCaches", &error, &reply, "");
    if (reply) lib.message_unref(reply);
    lib.error_free(&error);
    lib.flush_close_unref(bus);
    return r >= 0;
  }
};

}  // namespace

ResolverCache& SystemResolverCache() {
  static ResolvedCache* cache = new ResolvedCache();  // never destroyed
  return *cache;
}

std::string HelperFoldersRoot(const KnownFolders& folders) { return folders.UserAppData(); }

}  // namespace korvix::platform
