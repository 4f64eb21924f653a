/*
 * Turns the system's light-theme setting into a dark or light title bar, and leaves the window
 * alone when the setting is unreadable.
 */
#include "host/title_bar.h"

#include "korvix/platform/title_bar.h"

namespace korvix::host {

std::optional<bool> DarkTitleBarFor(std::optional<uint32_t> apps_use_light_theme) {
  if (!apps_use_light_theme) return std::nullopt;
  return *apps_use_light_theme == 0;
}

void ApplySystemDarkMode(uintptr_t native_window) {
  std::optional<bool> dark = DarkTitleBarFor(platform::ReadAppsUseLightTheme());
  if (dark) platform::SetDarkTitleBar(native_window, *dark);
}

}  // namespace korvix::host
