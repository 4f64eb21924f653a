// Stand-ins for the UI toolkit's add-ons that this build has no implementation of. Each one
// takes its own registrar and channel, so the app's calls reach a handler, and answers every
// call as the toolkit answers a method without implementation.
#pragma once

#include "toolkit/plugin_registrar.h"

namespace korvix::host {

struct StandInAddOn {
  const char* registration_name;  // the registrar the host asks the engine for
  const char* channel;
};

inline constexpr StandInAddOn kWebViewAddOn{"KorvixWebViewPlugin", "korvix/web_view"};
inline constexpr StandInAddOn kScreenInfoAddOn{"KorvixScreenInfoPlugin", "korvix/screen_info"};
inline constexpr StandInAddOn kShareAddOn{"KorvixSharePlugin", "korvix/share"};
inline constexpr StandInAddOn kTrayAddOn{"KorvixTrayPlugin", "korvix/tray"};
inline constexpr StandInAddOn kUrlLauncherAddOn{"KorvixUrlLauncherPlugin", "korvix/url_launcher"};
inline constexpr StandInAddOn kWindowManagerAddOn{"KorvixWindowManagerPlugin",
                                                  "korvix/window_manager"};

// Serves `add_on`'s channel on the registrar's messenger until the registrar lets go of its
// plug-ins.
void RegisterStandInAddOn(toolkit::PluginRegistrar* registrar, const StandInAddOn& add_on);

}  // namespace korvix::host
