// The plug-ins of the host program's engine, registered once while the window is created.
#pragma once

#include "toolkit/view_controller.h"

namespace korvix::host {

// Registers, in this order: connectivity type, embedded web view, the engine plug-in (through its
// library's export, with the registrar named "KorvixEnginePluginCApi"), screen information,
// sharing, tray icon, URL launcher and window manager.
void RegisterAllPlugins(toolkit::ViewController& engine);

}  // namespace korvix::host
