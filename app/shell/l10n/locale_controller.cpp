/*
 * Chooses the starting locale, then publishes and stores each later choice. The constructor fills
 * the state from readInitial, where a stored value wins over the system's languages; changeLocale
 * sets the state first and writes the preference through the maintenance gate afterwards.
 */
#include "app/shell/l10n/locale_controller.h"

#include "app/async/errors.h"

namespace korvix::l10n {

const char* AppLocaleName(AppLocale locale) { return locale == AppLocale::zhCn ? "zhCn" : "en"; }

std::string localName(AppLocale locale) {
  switch (locale) {
    case AppLocale::en:
      return "En";
    case AppLocale::zhCn:
      return "中文";
  }
  return "Unknown";
}

LocaleController::LocaleController(business::PreferenceStore& prefs,
                                   business::MaintenanceWrites& writes,
                                   const std::vector<SystemLocale>& system_locales)
    : prefs_(prefs), writes_(writes), state_(readInitial(prefs, system_locales)) {}

AppLocale LocaleController::readInitial(const business::PreferenceStore& prefs,
                                        const std::vector<SystemLocale>& system_locales) {
  std::string stored = prefs.getString(kLocalePreference).value_or("");
  if (stored.empty()) return AppLocaleUtils::findDeviceLocale(system_locales);
  // The comparison is exact, so "ZH" falls through to en. The system's languages are not asked
  // once a non-empty value is stored.
  if (stored == "zh" || stored == "zhCn") return AppLocale::zhCn;
  return AppLocale::en;
}

async::Task<void> LocaleController::changeLocale(AppLocale locale) {
  state_.set(locale);
  // run can also throw when writes are blocked; either way the state set above stays changed.
  bool stored = writes_.run(
      [this, locale] { return prefs_.setString(kLocalePreference, AppLocaleName(locale)); });
  if (!stored) throw async::StateError("locale preference write failed");
  co_return;
}

}  // namespace korvix::l10n
