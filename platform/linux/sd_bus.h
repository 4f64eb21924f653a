// libsystemd's D-Bus client, loaded at run time so that the programs still run where it is
// missing (Linux backends only).
#pragma once

#include <cstddef>

namespace korvix::platform::linux_bus {

struct sd_bus;
struct sd_bus_message;
struct sd_bus_error {
  const char* name;
  const char* message;
  int need_free;
};

struct SdBus {
  int (*open_system)(sd_bus**) = nullptr;
  sd_bus* (*flush_close_unref)(sd_bus*) = nullptr;
  int (*call_method)(sd_bus*, const char*, const char*, const char*, const char*, sd_bus_error*,
                     sd_bus_message**, const char*, ...) = nullptr;
  int (*get_property)(sd_bus*, const char*, const char*, const char*, const char*, sd_bus_error*,
                      sd_bus_message**, const char*) = nullptr;
  int (*message_read)(sd_bus_message*, const char*, ...) = nullptr;
  int (*message_read_array)(sd_bus_message*, char, const void**, size_t*) = nullptr;
  int (*enter_container)(sd_bus_message*, char, const char*) = nullptr;
  int (*exit_container)(sd_bus_message*) = nullptr;
  sd_bus_message* (*message_unref)(sd_bus_message*) = nullptr;
  void (*error_free)(sd_bus_error*) = nullptr;
  bool loaded = false;  // every function above was found
};

// The process's one copy, loaded on first use.
const SdBus& SdBusLibrary();

}  // namespace korvix::platform::linux_bus
