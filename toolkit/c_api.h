// The C handle through which a host passes a registrar to a plug-in library's export.
#pragma once

#include "toolkit/plugin_registrar.h"

extern "C" {
typedef struct KorvixDesktopPluginRegistrar* KorvixDesktopPluginRegistrarRef;
}

#if defined(_WIN32)
#define KORVIX_PLUGIN_EXPORT __declspec(dllexport)
#else
#define KORVIX_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace korvix::toolkit {

inline KorvixDesktopPluginRegistrarRef HandleOfRegistrar(PluginRegistrar* registrar) {
  return reinterpret_cast<KorvixDesktopPluginRegistrarRef>(registrar);
}
inline PluginRegistrar* RegistrarFromHandle(KorvixDesktopPluginRegistrarRef handle) {
  return reinterpret_cast<PluginRegistrar*>(handle);
}

}  // namespace korvix::toolkit
