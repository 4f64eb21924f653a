/*
 * Chooses one of the two interface languages from the system's preferred ones and hands out its
 * description and texts. findDeviceLocale joins each preference into a tag, ParseTag splits and
 * checks it, and BestMatch scores it against the supported locales. When no preference decides,
 * the answer is English.
 */
#include "app/shell/l10n/app_locale.h"

#include <optional>
#include <string_view>

#include "support/text/text.h"

namespace korvix::l10n {
namespace {

constexpr AppLocaleInfo kEn{"en", nullptr, nullptr, "en"};
constexpr AppLocaleInfo kZhCn{"zh", nullptr, "CN", "zh_CN"};

// True for an empty string, so the callers test the length first.
bool AllOf(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

struct Tag {
  std::string language;
  std::string script;
  std::string country;
};

// language (2–3 lower-case letters), then an optional script (4 letters), then an optional region
// (2 upper-case letters or 3 digits), separated by "-" or "_".
std::optional<Tag> ParseTag(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running to i == text.size() pushes the last part too. Two separators in a row give an empty
  // part, which none of the later tests accepts.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '-' || text[i] == '_') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  Tag tag;
  size_t i = 0;
  if ((parts[i].size() != 2 && parts[i].size() != 3) || !AllOf(parts[i], text::IsAsciiLower)) {
    return std::nullopt;
  }
  tag.language = parts[i++];
  if (i < parts.size() && parts[i].size() == 4 && AllOf(parts[i], text::IsAsciiAlpha)) {
    tag.script = parts[i++];
  }
  if (i < parts.size() && ((parts[i].size() == 2 && AllOf(parts[i], text::IsAsciiUpper)) ||
                           (parts[i].size() == 3 && AllOf(parts[i], text::IsAsciiDigit)))) {
    tag.country = parts[i++];
  }
  // A part left over is unknown or out of order, as in "zh-CN-Hans", and spoils the whole tag.
  if (i != parts.size()) return std::nullopt;
  return tag;
}

std::string_view OrEmpty(const char* s) { return s ? std::string_view(s) : std::string_view(); }

AppLocale BestMatch(const std::optional<Tag>& tag) {
  if (!tag) return AppLocale::en;
  AppLocale best = AppLocale::en;
  int best_score = -1;
  for (AppLocale locale : AppLocaleUtils::locales()) {
    const AppLocaleInfo& info = Describe(locale);
    // zh-CN scores 4 + 2 + 1 = 7 for zhCn, and zh-Hant-TW scores 4. For "fr" English gets 1, as
    // neither names a region; that is below the 2 needed, so the fallback applies.
    int score = 0;
    if (tag->language == info.language) score += 4;
    if (!tag->country.empty() && tag->country == OrEmpty(info.country)) score += 2;
    if (tag->script.empty() && tag->country == OrEmpty(info.country)) score += 1;
    if (score > best_score) {  // a tie keeps the earlier locale
      best_score = score;
      best = locale;
    }
  }
  return best_score < 2 ? AppLocale::en : best;
}

}  // namespace

const AppLocaleInfo& Describe(AppLocale locale) { return locale == AppLocale::zhCn ? kZhCn : kEn; }

std::unique_ptr<Translations> buildSync(AppLocale locale) {
  if (locale == AppLocale::zhCn) return std::make_unique<TranslationsZhCn>();
  return std::make_unique<Translations>();
}

const std::vector<AppLocale>& AppLocaleUtils::locales() {
  static const std::vector<AppLocale> kLocales = {AppLocale::en, AppLocale::zhCn};
  return kLocales;
}

std::vector<std::string> AppLocaleUtils::supportedLocales() {
  std::vector<std::string> out;
  for (AppLocale l : locales()) out.emplace_back(Describe(l).toolkit);
  return out;
}

AppLocale AppLocaleUtils::findDeviceLocale(const std::vector<SystemLocale>& preferred) {
  for (const SystemLocale& system : preferred) {
    std::string tag = system.language;
    if (!system.script.empty()) tag += "-" + system.script;
    if (!system.country.empty()) tag += "-" + system.country;
    AppLocale match = BestMatch(ParseTag(tag));
    // BestMatch also answers en when nothing fits, so an en match alone proves nothing. Only a
    // preference whose language is "en" settles on English early: fr then zh-CN gives zhCn, en
    // then zh-CN gives en.
    if (match == AppLocale::zhCn) return match;
    if (system.language == "en") return AppLocale::en;
  }
  return AppLocale::en;
}

}  // namespace korvix::l10n
