#include "app/shell/notices/start_notices.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/business/errors/errors.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/prefs/json_file_preference_store.h"
#include "app/shell/gen/translations.h"
#include "app/shell/l10n/app_locale.h"
#include "tests/support/temp_folder.h"

namespace korvix::notices {
namespace {

using Kind = Notice::Kind;

// Notices raised before the toasts exist wait for them; a full disk is told once a run, other
// write failures not at all.
TEST(StartNotices, PendingUntilAttachedAndDiskFullOnce) {
  business::FakePreferenceFile file;
  auto store = business::FakePreferenceStore::open(file).value();
  StartNotices notices;
  notices.watch(*store, "preferences.json.unreadable-20261219T073305Z");
  notices.serviceUnreachable();
  file.failWrites = true;
  file.failure = business::PreferenceWriteFailure::other;
  EXPECT_FALSE(store->setString("a", "1"));
  file.failure = business::PreferenceWriteFailure::diskFull;
  EXPECT_FALSE(store->setString("korvix.auth.session", "{}"));
  EXPECT_FALSE(store->setString("b", "2"));

  std::vector<Notice> shown;
  notices.attach([&](const Notice& n) { shown.push_back(n); });
  EXPECT_EQ(shown, (std::vector<Notice>{
                       {Kind::settingsRecovered, "preferences.json.unreadable-20261219T073305Z"},
                       {Kind::serviceUnreachable, ""},
                       {Kind::diskFull, ""}}));
  EXPECT_FALSE(store->setString("c", "3"));
  notices.serviceUnreachable();
  EXPECT_EQ(shown.size(), 3u);  // each told once a run

  for (l10n::AppLocale locale : {l10n::AppLocale::en, l10n::AppLocale::zhCn}) {
    auto texts = l10n::buildSync(locale);
    EXPECT_NE(noticeText(*texts, shown[0]).find("preferences.json.unreadable-20261219T073305Z"),
              std::string::npos);
    for (const Notice& n : shown) EXPECT_FALSE(noticeText(*texts, n).empty());
  }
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

// The launch gate's background request of a signed-in start tells the same, and still fails.
TEST(StartNotices, AFailedBackgroundRequestIsToldAndPassedOn) {
  StartNotices notices;
  std::vector<Notice> shown;
  notices.attach([&](const Notice& n) { shown.push_back(n); });
  auto refused = notices.watchRequest(async::Task<void>::fromError(
      std::make_exception_ptr(business::ApiException("500", "server", 500))));
  EXPECT_TRUE(refused.failed());
  EXPECT_TRUE(shown.empty());
  auto offline = notices.watchRequest(async::Task<void>::fromError(
      std::make_exception_ptr(business::ApiException("network", "x"))));
  EXPECT_TRUE(offline.failed());
  EXPECT_EQ(shown, (std::vector<Notice>{{Kind::serviceUnreachable, ""}}));
  EXPECT_TRUE(notices.watchRequest(async::Task<void>::completed()).done());
}

TEST(StartNotices, ServiceUnreachableMeansNoAnswer) {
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
