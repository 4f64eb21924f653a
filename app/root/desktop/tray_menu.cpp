/*
 * Builds the tray menu as a tree of entries and finds an entry in it by id. The entries are made
 * without ids; Number walks the finished tree and assigns them, and findTrayEntry later takes an
 * id back to its entry. Check marks are fixed from the arguments at build time, so a change of
 * language, proxy mode or theme shows only in a newly built menu.
 */
#include "app/root/desktop/tray_menu.h"

#include <map>

namespace korvix::desktop {
namespace {

using Kind = TrayMenuEntry::Kind;

// These ids stay below 2048, where the counter starts, so the two ranges cannot meet.
const std::map<std::string, int32_t>& FixedIds() {
  static const std::map<std::string, int32_t> kIds = {
      {"show", 1024},       {"recover-network", 1025}, {"quit", 1026},
      {"locale-zh", 1027},  {"locale-en", 1028},       {"theme-light", 1029},
      {"theme-dark", 1030}, {"proxy-rule", 1031},      {"proxy-global", 1032}};
  return kIds;
}

TrayMenuEntry Entry(std::string key, Kind kind, std::string label, bool checked = false,
                    bool disabled = false) {
  TrayMenuEntry e;
  e.key = std::move(key);
  e.kind = kind;
  e.label = std::move(label);
  e.checked = checked;
  e.disabled = disabled;
  return e;
}

// Depth first: a fixed id for the actionable keys, the next counter value from 2048 for the rest.
void Number(TrayMenu& menu, int32_t& next) {
  // A parent is numbered before its children, and the shared counter runs on through submenus: the
  // first separator gets 2048, the proxy heading 2049, the next separator 2050, settings 2051, and
  // language inside it 2052.
  for (TrayMenuEntry& e : menu) {
    auto it = FixedIds().find(e.key);
    e.id = it != FixedIds().end() ? it->second : next++;
    Number(e.submenu, next);
  }
}

}  // namespace

TrayMenu buildDesktopTrayMenu(l10n::AppLocale locale, engine_wire::RoutingMode proxyMode,
                              const l10n::Translations& t, theme::AppThemeMode theme) {
  TrayMenuEntry language = Entry("", Kind::submenu, t.language().title());
  language.submenu = {
      Entry("locale-zh", Kind::checkbox, t.language().chinese(), locale == l10n::AppLocale::zhCn),
      Entry("locale-en", Kind::checkbox, t.language().english(), locale == l10n::AppLocale::en)};
  TrayMenuEntry themes = Entry("", Kind::submenu, t.theme().title());
  themes.submenu = {
      Entry("theme-light", Kind::checkbox, t.theme().light(), theme == theme::AppThemeMode::light),
      Entry("theme-dark", Kind::checkbox, t.theme().dark(), theme == theme::AppThemeMode::dark)};
  TrayMenuEntry settings = Entry("", Kind::submenu, t.setting());
  settings.submenu = {std::move(language), Entry("", Kind::separator, ""), std::move(themes)};

  // The proxy mode title is unchecked and disabled, so it serves as a heading for the two choices
  // under it.
  TrayMenu menu = {
      Entry("show", Kind::normal, t.dashboard()),
      Entry("", Kind::separator, ""),
      Entry("", Kind::normal, t.proxyMode().title(), false, true),
      Entry("proxy-rule", Kind::checkbox, t.proxyMode().rule(),
            proxyMode == engine_wire::RoutingMode::rule),
      Entry("proxy-global", Kind::checkbox, t.proxyMode().global(),
            proxyMode == engine_wire::RoutingMode::global),
      Entry("", Kind::separator, ""),
      std::move(settings),
      Entry("", Kind::separator, ""),
      Entry("recover-network", Kind::normal, t.drawer().recoverNetwork()),
      Entry("quit", Kind::normal, t.quit()),
  };
  // The count restarts for each build, so entries without a key keep their ids as long as the
  // layout is unchanged.
  int32_t next = 2048;
  Number(menu, next);
  return menu;
}

// The result points into `menu` and is valid only while that menu lives unchanged.
const TrayMenuEntry* findTrayEntry(const TrayMenu& menu, int32_t id) {
  for (const TrayMenuEntry& e : menu) {
    if (e.id == id) return &e;
    if (const TrayMenuEntry* sub = findTrayEntry(e.submenu, id)) return sub;
  }
  return nullptr;
}

}  // namespace korvix::desktop
