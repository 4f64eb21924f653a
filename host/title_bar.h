// Whether the host window's title bar follows a dark or a light app theme.
#pragma once

#include <cstdint>
#include <optional>

namespace korvix::host {

// Dark when the user's "AppsUseLightTheme" is 0, light for any other value, and nothing to
// change when the value cannot be read.
std::optional<bool> DarkTitleBarFor(std::optional<uint32_t> apps_use_light_theme);

// Reads the setting and applies it to the native window; nothing happens where the system has
// no such setting.
void ApplySystemDarkMode(uintptr_t native_window);

}  // namespace korvix::host
