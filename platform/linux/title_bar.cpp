/*
 * On Linux no theme is reported, no title bar changes and no message matches.
 */
#include "korvix/platform/title_bar.h"

namespace korvix::platform {

std::optional<uint32_t> ReadAppsUseLightTheme() { return std::nullopt; }
bool SetDarkTitleBar(uintptr_t, bool) { return false; }
bool IsColorModeChangeMessage(const void*) { return false; }

}  // namespace korvix::platform
