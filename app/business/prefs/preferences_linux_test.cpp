#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/business/prefs/json_file_preference_store.h"
#include "korvix/platform/known_folders.h"
#include "tests/support/temp_folder.h"

namespace korvix::app {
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(P("Korvix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace korvix::app
