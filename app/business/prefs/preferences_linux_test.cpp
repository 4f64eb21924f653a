/*
 * Checks against the real file system what the store does with permission bits and with file types
 * that need POSIX calls to create. Each test works in a temporary folder and opens the store
 * through its public `open`.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/business/prefs/json_file_preference_store.h"
#include "korvix/platform/known_folders.h"
#include "tests/support/temp_folder.h"

namespace korvix::business {
namespace {

class JsonFilePreferenceModeTest : public korvix::test_support::TempFolderTest {
 protected:
  JsonFilePreferenceModeTest() : TempFolderTest("korvix-prefs-mode-") {}
};

TEST_F(JsonFilePreferenceModeTest, FileIsOnlyForItsOwner) {
  auto store = JsonFilePreferenceStore::open(P("Korvix"));
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE((*store)->setString("korvix.auth.session", R"({"token":"t","loggedIn":true})"));
  struct stat st {};
  ASSERT_EQ(::stat(P("Korvix/preferences.json").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(P("Korvix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A link, folder or pipe at the file's name is neither followed nor read nor moved aside; the
// open fails with an error the start-up can name.
TEST_F(JsonFilePreferenceModeTest, SomethingOtherThanAFileIsRecognised) {
  const std::string file = P("Korvix/preferences.json");
  // The link's target is never created, so an open that followed the link would see a missing file
  // and succeed with an empty store.
  const std::function<void()> makers[] = {
      [&] { ASSERT_EQ(::symlink(P("elsewhere.json").c_str(), file.c_str()), 0); },
      [&] { ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); },
      [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
  };
  ASSERT_EQ(::mkdir(P("Korvix").c_str(), 0700), 0);
  for (const auto& make : makers) {
    make();
    auto store = JsonFilePreferenceStore::open(P("Korvix"));
    ASSERT_FALSE(store.ok());
    EXPECT_TRUE(isNotRegularPreferenceFile(store.error())) << store.error().message();
    // Success shows that the entry was still under its name, and it clears the way for the next
    // maker.
    EXPECT_EQ(::remove(file.c_str()), 0);
  }
  EXPECT_FALSE(isNotRegularPreferenceFile(korvix::Error::New("other")));
}

}  // namespace
}  // namespace korvix::business
