/*
 * Checks which locale is picked from the system's preferences and what the two catalogues answer.
 * The first test runs a table through findDeviceLocale; the others build catalogues with buildSync
 * and read the same texts by typed accessors, by accessors that take a value, and by dotted key
 * paths. AllKeyPaths drives two checks: each key must answer in both locales, and the number of
 * keys in each section must match a fixed table. Adding, moving or removing a text therefore means
 * changing that table too.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/shell/l10n/app_locale.h"

namespace korvix::l10n {
namespace {

// Parts left out stay empty, which SystemLocale treats as absent, so L("zh") stands for a bare
// language tag.
SystemLocale L(std::string language, std::string script = "", std::string country = "") {
  return SystemLocale{std::move(language), std::move(script), std::move(country)};
}

TEST(FindDeviceLocale, ResolvesTheSystemsPreferences) {
  struct Case {
    const char* name;
    std::vector<SystemLocale> preferred;
    AppLocale want;
  };
  // Chinese of whatever script or region lands on zhCn. A language match beats a country match, so
  // en-CN gives en, while ug-CN, with no language match, gives zhCn by its country. An entry that
  // matches nothing hands over to the next one, as fr-FR does before zh-CN; when the list runs out
  // the result is en.
  const Case cases[] = {
      {"zh-Hans-CN", {L("zh", "Hans", "CN")}, AppLocale::zhCn},
      {"zh-CN", {L("zh", "", "CN")}, AppLocale::zhCn},
      {"zh", {L("zh")}, AppLocale::zhCn},
      {"zh-TW", {L("zh", "", "TW")}, AppLocale::zhCn},
      {"zh-Hant-HK", {L("zh", "Hant", "HK")}, AppLocale::zhCn},
      {"ug-CN scores by country", {L("ug", "", "CN")}, AppLocale::zhCn},
      {"en-CN prefers the language", {L("en", "", "CN")}, AppLocale::en},
      {"fr-FR", {L("fr", "", "FR")}, AppLocale::en},
      {"fr-FR then zh-CN", {L("fr", "", "FR"), L("zh", "", "CN")}, AppLocale::zhCn},
      {"en-US then zh-CN", {L("en", "", "US"), L("zh", "", "CN")}, AppLocale::en},
      {"empty list", {}, AppLocale::en},
      {"malformed tag passes on", {L("abcd"), L("zh", "", "CN")}, AppLocale::zhCn},
      {"malformed tag alone", {L("abcd")}, AppLocale::en},
      {"numeric region", {L("es", "", "419"), L("zh")}, AppLocale::zhCn},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppLocaleUtils::findDeviceLocale(c.preferred), c.want) << c.name;
  }
  EXPECT_EQ(AppLocaleUtils::supportedLocales(), (std::vector<std::string>{"en", "zh_CN"}));
}

TEST(Catalogue, BuildsNewObjectsAndKeepsSections) {
  auto a = buildSync(AppLocale::zhCn);
  auto b = buildSync(AppLocale::zhCn);
  // Both catalogues are alive here, so different addresses prove that buildSync made two objects
  // and shares no single instance.
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->isChinese());
  EXPECT_FALSE(buildSync(AppLocale::en)->isChinese());
  // A section keeps its address from call to call, so a reference to it can be held while the
  // catalogue lives.
  EXPECT_EQ(&a->account(), &a->account());
  EXPECT_EQ(&a->routingRules().modes(), &a->routingRules().modes());
  // A section leads back to the very catalogue it was taken from, not to another one of the same
  // locale.
  EXPECT_EQ(&a->routingRules().root(), a.get());
}

TEST(Catalogue, TextsInBothLocales) {
  auto en = buildSync(AppLocale::en);
  auto zh = buildSync(AppLocale::zhCn);
  EXPECT_EQ(en->appName(), "Korvix");
  EXPECT_EQ(zh->appName(), "Korvix");
  EXPECT_EQ(en->genericError(), "Something went wrong. Please try again");
  EXPECT_EQ(zh->genericError(), "网络出错，请稍后重试");
  EXPECT_EQ(zh->sessionExpired(), "登录失效，请重新登录");
  EXPECT_EQ(zh->logOut(), "退出登录");
  EXPECT_EQ(en->account().passwordNotSame(),
            "Passwords don\u2019t match. Please check and try again");
  // Similar keys may differ in wording: this text and the feedback form's own one below are
  // separate entries, so neither can stand in for the other.
  EXPECT_EQ(zh->account().verificationCodeEmpty(), "请输入验证码");
  EXPECT_EQ(zh->feedbackVerificationCodeEmpty(), "验证码不能为空");
  EXPECT_EQ(en->routingRules().delete_(), "Delete");
  EXPECT_EQ(zh->routingRules().modes().domainExact(), "域名（精确）");
  EXPECT_EQ(zh->routingRules().matches().geositeCn(), "geosite:cn");
  EXPECT_EQ(en->latency().untested(), "\u2014");
  EXPECT_EQ(zh->drawer().premium(), "订阅");
  EXPECT_EQ(zh->premiumSubscription().vip(), "付费会员");
  EXPECT_EQ(en->connection().restoringNetwork(), "Restoring network\u2026");
}

TEST(Catalogue, ParameterisedTexts) {
  auto en = buildSync(AppLocale::en);
  auto zh = buildSync(AppLocale::zhCn);
  EXPECT_EQ(en->latency().ms(35), "35 ms");
  EXPECT_EQ(zh->latency().ms(35), "35 ms");
  EXPECT_EQ(en->labeledPrice("9.99"), "Price: 9.99");
  EXPECT_EQ(zh->labeledPrice("9.99"), "价格: 9.99");
  EXPECT_EQ(zh->about().shareConnectDiagSaved("a.txt"), "诊断日志已保存并打开所在文件夹：a.txt");
  // A text with a parameter comes back from the lookup as a ParamText, which is called with a map
  // of names to values; here value = Pro fills the Chinese template.
  auto f = (*zh)["labeledPackage"];
  ASSERT_TRUE(f.has_value());
  ASSERT_TRUE(std::holds_alternative<ParamText>(*f));
  EXPECT_EQ(std::get<ParamText>(*f)({{"value", "Pro"}}), "套餐: Pro");
}

TEST(Catalogue, LookupByKeyPath) {
  auto en = buildSync(AppLocale::en);
  auto zh = buildSync(AppLocale::zhCn);
  auto text = [](const Translations& t, std::string_view key) {
    auto e = t[key];
    return e && std::holds_alternative<std::string>(*e) ? std::get<std::string>(*e) : "<none>";
  };
  EXPECT_EQ(text(*en, "account.email"), "Email");
  EXPECT_EQ(text(*zh, "account.email"), "邮箱");
  // The same last part under another section is another text: about.email stays "Email" in
  // Chinese, while account.email is translated.
  EXPECT_EQ(text(*zh, "about.email"), "Email");
  EXPECT_EQ(text(*zh, "routingRules.delete"), "删除");
  EXPECT_FALSE(en->operator[]("account.nope").has_value());
  // A path must end at a text; a section's name alone, or an empty path, finds nothing.
  EXPECT_FALSE(zh->operator[]("account").has_value());
  EXPECT_FALSE(zh->operator[]("").has_value());
  // Every key path answers in both locales.
  for (std::string_view key : AllKeyPaths()) {
    EXPECT_TRUE((*en)[key].has_value()) << key;
    EXPECT_TRUE((*zh)[key].has_value()) << key;
  }
}

TEST(Catalogue, SectionSizes) {
  // Groups keys by what stands before the last dot: "routingRules.modes.domainExact" counts for
  // "routingRules.modes" and not for "routingRules", and a key without a dot counts under "".
  std::map<std::string, int> count;
  for (std::string_view key : AllKeyPaths()) {
    auto dot = key.rfind('.');
    count[dot == std::string_view::npos ? "" : std::string(key.substr(0, dot))]++;
  }
  const std::map<std::string, int> want = {
      {"", 9 + 3 + 13 + 7 + 7 + 11},
      {"account", 23},
      // The nine listed texts, the engine's stop while connected, Linux's three reasons that the
      // engine could not be elevated, the unreachable service and a damaged recovery record.
      {"connection", 15},
      {"latency", 5},
      {"proxyMode", 4},
      {"routingRules", 20},
      {"routingRules.modes", 4},
      {"routingRules.actions", 3},
      {"routingRules.matches", 9},
      {"routingRules.outbounds", 3},
      {"tray", 2},
      {"language", 3},
      {"theme", 3},
      {"payment", 3},
      {"premiumSubscription", 2},
      {"orderCheck", 16},
      {"drawer", 26},
      // With the saved report's place when its folder could not be opened.
      {"about", 17},
      {"upgrade", 4},
      // What start-up tells of the settings file, the service and a full disk.
      {"notices", 4},
  };
  // Comparing whole maps also catches a section that is new or gone, not just a changed count.
  EXPECT_EQ(count, want);
}

}  // namespace
}  // namespace korvix::l10n
