// systemd-resolved's FlushCaches over D-Bus. libsystemd is loaded at run time, so that the
// programs still run where it is missing; without resolved there is no cache to flush.
#include "korvix/platform/network_recovery.h"

#include "platform/linux/sd_bus.h"
#include <sys/stat.h>

namespace korvix::platform {
namespace {

using linux_bus::sd_bus;
using linux_bus::sd_bus_error;
using linux_bus::sd_bus_message;
using FlushLib = linux_bus::SdBus;
const FlushLib& Lib() { return linux_bus::SdBusLibrary(); }

class ResolvedCache final : public ResolverCache {
 public:
  bool Flush() override {
    // resolved keeps its runtime folder while it runs; without it there is no cache to flush
    // (asking the bus would only wait for an activation that cannot happen).
    struct stat st {};
    if (::stat("/run/systemd/resolve", &st) != 0 || !S_ISDIR(st.st_mode)) return true;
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
