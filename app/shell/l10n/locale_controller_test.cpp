/*
 * Checks how the starting locale is read and in what order a change takes effect, using a fake
 * preference store over an in-memory file. The first test goes through stored values and system
 * languages; the second follows one controller through a stored, a blocked and a failed change,
 * each step starting from the state the previous one left.
 */
#include "app/shell/l10n/locale_controller.h"

#include <gtest/gtest.h>

#include "app/async/testing.h"
#include "app/business/prefs/fake_preference_store.h"

namespace korvix::l10n {
namespace {

// The file is passed by reference and stays with the test, which can inspect what was written and
// make writes fail; it has to outlive the store.
std::unique_ptr<business::FakePreferenceStore> Open(business::FakePreferenceFile& file) {
  return std::move(business::FakePreferenceStore::open(file).value());
}

TEST(LocaleController, InitialState) {
  const std::vector<SystemLocale> chinese = {{"zh", "Hans", "CN"}};
  const std::vector<SystemLocale> french = {{"fr", "", "FR"}};
  struct Case {
    std::optional<std::string> stored;
    std::vector<SystemLocale> system;
    AppLocale want;
  };
  // An empty stored value acts like an absent one and lets the system decide. An unknown value
  // such as "fr" or "ZH" does not: it gives en even on a Chinese system.
  const Case cases[] = {
      {std::nullopt, chinese, AppLocale::zhCn}, {"", chinese, AppLocale::zhCn},
      {std::nullopt, french, AppLocale::en},    {"zh", french, AppLocale::zhCn},
      {"zhCn", french, AppLocale::zhCn},        {"en", chinese, AppLocale::en},
      {"ZH", chinese, AppLocale::en},           {"fr", chinese, AppLocale::en},
  };
  for (const Case& c : cases) {
    business::FakePreferenceFile file;
    // With nullopt the key is left out altogether, which keeps "absent" apart from the stored
    // empty string.
    if (c.stored) file.values[kLocalePreference] = *c.stored;
    auto prefs = Open(file);
    EXPECT_EQ(LocaleController::readInitial(*prefs, c.system), c.want) << c.stored.value_or("-");
  }
  EXPECT_EQ(localName(AppLocale::en), "En");
  EXPECT_EQ(localName(AppLocale::zhCn), "中文");
}

TEST(LocaleController, ChangesFirstThenStores) {
  async::VirtualExecutor loop;
  business::FakePreferenceFile file;
  file.values[kLocalePreference] = std::string("zh");
  auto prefs = Open(file);
  business::MaintenanceWrites writes;
  LocaleController c(*prefs, writes, {});
  EXPECT_EQ(c.locale(), AppLocale::zhCn);
  EXPECT_EQ(file.writes, 0);  // reading stores nothing

  std::vector<AppLocale> seen;
  auto sub = c.state().subscribe([&](const AppLocale& l) { seen.push_back(l); });
  async::runToCompletion(loop, c.changeLocale(AppLocale::en));
  // Only the change is seen: subscribing does not deliver the current value, zhCn.
  EXPECT_EQ(seen, std::vector<AppLocale>{AppLocale::en});
  EXPECT_EQ(std::get<std::string>(file.values[kLocalePreference]), "en");

  // A refused write: the state still changes, the call fails, nothing is stored.
  {
    // Writes are refused while this object lives, hence the inner scope; the later step must get
    // past the gate to reach the failing store.
    auto block = writes.block();
    EXPECT_THROW(async::runToCompletion(loop, c.changeLocale(AppLocale::zhCn)),
                 business::MaintenanceWriteBlocked);
  }
  EXPECT_EQ(c.locale(), AppLocale::zhCn);
  EXPECT_EQ(std::get<std::string>(file.values[kLocalePreference]), "en");

  file.failWrites = true;
  // Here the store itself reports failure, so the error is changeLocale's own StateError and not
  // the gate's exception.
  EXPECT_THROW(async::runToCompletion(loop, c.changeLocale(AppLocale::en)), async::StateError);
  EXPECT_EQ(c.locale(), AppLocale::en);
}

}  // namespace
}  // namespace korvix::l10n
