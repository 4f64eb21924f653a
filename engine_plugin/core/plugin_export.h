// The engine plug-in library's only export.
#pragma once

#include "toolkit/c_api.h"

extern "C" {
KORVIX_PLUGIN_EXPORT void KorvixEnginePluginCApiRegisterWithRegistrar(
    KorvixDesktopPluginRegistrarRef registrar);
}
