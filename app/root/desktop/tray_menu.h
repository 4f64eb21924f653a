// The tray icon's context menu: built from the language, the stored proxy mode and the theme, with
// ids that name the same entry in every build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/gen/translations.h"
#include "app/shell/l10n/app_locale.h"
#include "app/shell/theme/theme.h"
#include "support/engine_wire/engine_wire.h"

namespace korvix::desktop {

struct TrayMenuEntry {
  enum class Kind { normal, separator, checkbox, submenu };
  std::string key;  // "" for headers, separators and submenus
  Kind kind = Kind::normal;
  std::string label;
  bool checked = false;
  bool disabled = false;
  std::vector<TrayMenuEntry> submenu;
  int32_t id = 0;
};

using TrayMenu = std::vector<TrayMenuEntry>;

TrayMenu buildDesktopTrayMenu(l10n::AppLocale locale, engine_wire::RoutingMode proxyMode,
                              const l10n::Translations& texts, theme::AppThemeMode theme);

// The entry with `id`, searched depth first; null when there is none.
const TrayMenuEntry* findTrayEntry(const TrayMenu& menu, int32_t id);

}  // namespace korvix::desktop
