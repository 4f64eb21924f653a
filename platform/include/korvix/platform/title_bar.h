// The title bar's light or dark look on Windows; Linux desktops draw their own decorations.
#pragma once

#include <cstdint>
#include <optional>

namespace korvix::platform {

// The user's "AppsUseLightTheme" value (current user's Themes\Personalize key); nullopt when it
// cannot be read, and always on Linux.
std::optional<uint32_t> ReadAppsUseLightTheme();

// Sets the desktop window manager's immersive dark mode attribute of the native top-level
// window. False when the system lacks it (and always on Linux).
bool SetDarkTitleBar(uintptr_t native_window, bool dark);

// True when a native message (the MSG of a native event filter on Windows) says that the
// colour mode or colorisation changed; always false on Linux.
bool IsColorModeChangeMessage(const void* native_message);

}  // namespace korvix::platform
