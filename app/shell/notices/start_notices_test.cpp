#include "app/shell/notices/start_notices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/async/virtual_executor.h"
#include "app/business/errors/errors.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/prefs/json_file_preference_store.h"
#include "app/shell/gen/translations.h"
#include "app/shell/l10n/app_locale.h"
#include "tests/support/temp_folder.h"

namespace korvix::notices {
namespace {

using Kind = Notice::Kind;

// Notices raised before the toasts exist wait for them; other write failures say nothing.
TEST(StartNotices, PendingUntilAttached) {
  async::VirtualExecutor clock;
  business::FakePreferenceFile file;
  auto store = business::FakePreferenceStore::open(file).value();
  StartNotices notices;
  notices.watch(*store, "preferences.json.unreadable-20261219T073305Z", clock);
  notices.serviceUnreachable();
  file.failWrites = true;
  file.failure = business::PreferenceWriteFailure::other;
  EXPECT_FALSE(store->setString("a", "1"));
  file.failure = business::PreferenceWriteFailure::diskFull;
  EXPECT_FALSE(store->setString("korvix.auth.session", "{}"));

  std::vector<Notice> shown;
  notices.attach([&](const Notice& n) { shown.push_back(n); });
  EXPECT_EQ(shown, (std::vector<Notice>{
                       {Kind::settingsRecovered, "preferences.json.unreadable-20261219T073305Z"},
                       {Kind::serviceUnreachable, ""},
                       {Kind::diskFull, ""}}));
  notices.serviceUnreachable();
  EXPECT_EQ(shown.size(), 3u);  // the notice still shows

  for (l10n::AppLocale locale : {l10n::AppLocale::en, l10n::AppLocale::zhCn}) {
    auto texts = l10n::buildSync(locale);
    EXPECT_NE(noticeText(*texts, shown[0]).find("preferences.json.unreadable-20261219T073305Z"),
              std::string::npos);
    for (const Notice& n : shown) EXPECT_FALSE(noticeText(*texts, n).empty());
  }
}

// Every write that fails for a full disk tells it, the user's later ones too, unless the notice
// is still on screen; the value stays in memory, so nothing is lost while the app runs.
TEST(StartNotices, DiskFullIsToldAtEveryFailedWrite) {
  async::VirtualExecutor clock;
  business::FakePreferenceFile file;
  auto store = business::FakePreferenceStore::open(file).value();
  StartNotices notices;
  notices.watch(*store, "", clock);
  std::vector<Notice> shown;
  notices.attach([&](const Notice& n) { shown.push_back(n); });
  file.failWrites = true;
  file.failure = business::PreferenceWriteFailure::diskFull;
  EXPECT_FALSE(store->setString("user_routing_rules", "[1]"));
  EXPECT_TRUE(notices.lastWriteFailureTold());
  clock.advance(std::chrono::seconds(2));
  EXPECT_FALSE(store->setString("theme_mode", "dark"));  // the first notice still shows
  EXPECT_TRUE(notices.lastWriteFailureTold());
  EXPECT_EQ(shown.size(), 1u);
  clock.advance(std::chrono::minutes(3));
  EXPECT_FALSE(notices.lastWriteFailureTold());
  EXPECT_FALSE(store->setString("user_routing_rules", "[1,2]"));
  EXPECT_EQ(shown, (std::vector<Notice>(2, {Kind::diskFull, ""})));
  EXPECT_EQ(store->getString("user_routing_rules"), "[1,2]");
  file.failure = business::PreferenceWriteFailure::other;
  EXPECT_FALSE(store->setString("locale", "en"));
  EXPECT_FALSE(notices.lastWriteFailureTold());
  EXPECT_EQ(shown.size(), 2u);
}

class FailureText : public test_support::TempFolderTest {
 protected:
  FailureText() : TempFolderTest("korvix-notices-") {}
};

// Only a settings file that is not a file gets its own failure text, naming the file.
TEST_F(FailureText, NamesASettingsFileThatIsNotAFile) {
  std::filesystem::create_directories(P("Korvix/preferences.json"));
  auto opened = business::JsonFilePreferenceStore::open(P("Korvix"));
  ASSERT_FALSE(opened.ok());
  StartNotices notices;
  EXPECT_EQ(notices.failureText(false), std::nullopt);
  notices.preferencesUnusable(korvix::Error::New("denied", korvix::ErrorKind::kPermission),
                              P("Korvix/preferences.json"));
  EXPECT_EQ(notices.failureText(false), std::nullopt);
  notices.preferencesUnusable(opened.error(), P("Korvix/preferences.json"));
  for (bool chinese : {false, true}) {
    const std::optional<std::string> text = notices.failureText(chinese);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(P("Korvix/preferences.json")), std::string::npos);
  }
}

// The cold start's failure and each of the launch gate's tries that reaches no service is told,
// unless the notice is still on screen; other failures say nothing.
TEST(StartNotices, UnreachableServiceIsToldAgainOnceTheLastNoticeIsGone) {
  async::VirtualExecutor clock;
  business::FakePreferenceFile file;
  auto store = business::FakePreferenceStore::open(file).value();
  StartNotices notices;
  notices.watch(*store, "", clock);
  std::vector<Notice> shown;
  notices.attach([&](const Notice& n) { shown.push_back(n); });
  auto failure = [](const char* code, std::optional<int> status = std::nullopt) {
    return std::make_exception_ptr(business::ApiException(code, "x", status));
  };
  notices.backgroundFailed(failure("http_500", 500));
  EXPECT_TRUE(shown.empty());
  notices.serviceUnreachable();
  notices.backgroundFailed(failure("network"));  // the gate's first try, at once
  EXPECT_EQ(shown.size(), 1u);
  clock.advance(std::chrono::seconds(5));
  notices.backgroundFailed(failure("timeout"));
  clock.advance(std::chrono::seconds(2));
  notices.backgroundFailed(failure("network"));
  EXPECT_EQ(shown.size(), 2u);
  clock.advance(std::chrono::seconds(10));
  notices.backgroundFailed(failure("http_502", 502));
  EXPECT_EQ(shown.size(), 2u);
  notices.backgroundFailed(failure("network"));
  EXPECT_EQ(shown, (std::vector<Notice>(3, {Kind::serviceUnreachable, ""})));
}

TEST(StartNotices, ServiceUnreachableMeansNoAnswer) {
  using business::isServiceUnreachable;
  EXPECT_TRUE(
      isServiceUnreachable(std::make_exception_ptr(business::ApiException("network", "x"))));
  EXPECT_TRUE(
      isServiceUnreachable(std::make_exception_ptr(business::ApiException("timeout", "x"))));
  EXPECT_FALSE(
      isServiceUnreachable(std::make_exception_ptr(business::ApiException("500", "server", 500))));
  EXPECT_FALSE(isServiceUnreachable(std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_FALSE(isServiceUnreachable(nullptr));
}

}  // namespace
}  // namespace korvix::notices
