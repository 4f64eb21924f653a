/*
 * Loads libsystemd on first use and fills a table of function pointers that stays in place for the
 * rest of the process. Callers must check the loaded flag before they call through it.
 */
#include "platform/linux/sd_bus.h"

#include <dlfcn.h>

#include <type_traits>

namespace korvix::platform::linux_bus {

const SdBus& SdBusLibrary() {
  static SdBus* lib = [] {
    auto* l = new SdBus();
    void* h = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return l;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      return fn != nullptr;
    };
    // The chain stops at the first missing symbol, so when loaded is false some pointers may be
    // set and others null.
    l->loaded =
        sym(l->open_system, "sd_bus_open_system") &&
        sym(l->flush_close_unref, "sd_bus_flush_close_unref") &&
        sym(l->call_method, "sd_bus_call_method") && sym(l->get_property, "sd_bus_get_property") &&
        sym(l->message_read, "sd_bus_message_read") &&
        sym(l->message_read_array, "sd_bus_message_read_array") &&
        sym(l->enter_container, "sd_bus_message_enter_container") &&
        sym(l->exit_container, "sd_bus_message_exit_container") &&
        sym(l->message_unref, "sd_bus_message_unref") && sym(l->error_free, "sd_bus_error_free");
    return l;
  }();
  return *lib;
}

}  // namespace korvix::platform::linux_bus
