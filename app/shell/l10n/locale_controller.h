// The user's language: read once from the preferences (or the system's languages), then changed
// by the tray menu and the language popup. Every watcher follows a change at once; the choice is
// then stored.
#pragma once

#include <string>
#include <vector>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"
#include "app/shell/l10n/app_locale.h"

namespace korvix::l10n {

inline constexpr char kLocalePreference[] = "locale";

// The stored form of a locale: the member's name, "en" or "zhCn".
const char* AppLocaleName(AppLocale locale);
// The short name shown in the language pill: "En", "中文".
std::string localName(AppLocale locale);

class LocaleController {
 public:
  LocaleController(business::PreferenceStore& prefs, business::MaintenanceWrites& writes,
                   const std::vector<SystemLocale>& system_locales);

  AppLocale locale() const { return state_.value(); }
  async::StateCell<AppLocale>& state() { return state_; }

  // Sets the state, then stores the choice; fails (after the state changed) when the write is
  // refused or fails, so the choice holds for this run only.
  async::Task<void> changeLocale(AppLocale locale);

  // Absent or empty: the system's choice; "zh" (older versions' form): zhCn; a member's name:
  // that member; anything else: en.
  static AppLocale readInitial(const business::PreferenceStore& prefs,
                               const std::vector<SystemLocale>& system_locales);

 private:
  business::PreferenceStore& prefs_;
  business::MaintenanceWrites& writes_;
  async::StateCell<AppLocale> state_;
};

}  // namespace korvix::l10n
