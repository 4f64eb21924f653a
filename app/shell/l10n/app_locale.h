// The app's two locales, the catalogue of each, and the choice of a locale from the system's
// preferred languages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/shell/gen/translations.h"

namespace korvix::l10n {

enum class AppLocale { en, zhCn };

struct AppLocaleInfo {
  const char* language;  // "en", "zh"
  const char* script;    // nullptr: none
  const char* country;   // nullptr: none
  const char* toolkit;   // the UI toolkit's locale name: "en", "zh_CN"
};
const AppLocaleInfo& Describe(AppLocale locale);

// A new catalogue for the locale on every call: TranslationsZhCn for zhCn, Translations for en.
std::unique_ptr<Translations> buildSync(AppLocale locale);

// One of the system's preferred locales, as the system reports it. Empty parts are absent.
struct SystemLocale {
  std::string language;
  std::string script;
  std::string country;
};

class AppLocaleUtils {
 public:
  static AppLocale baseLocale() { return AppLocale::en; }
  // The supported locales in order (en, zhCn) and their toolkit names (en, zh_CN).
  static const std::vector<AppLocale>& locales();
  static std::vector<std::string> supportedLocales();
  // The supported locale that best matches the system's preferred locales, most preferred first.
  static AppLocale findDeviceLocale(const std::vector<SystemLocale>& preferred);
};

}  // namespace korvix::l10n
