#include "app/root/home/home_wiring.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fstream>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace korvix::root {
namespace {

// Every key the home page, its dialogs and the root ask for names a plain text in both
// catalogues; a key that names nothing falls back to the generic error.
TEST(HomeWiring, CatalogueTextByKey) {
  l10n::Translations en;
  l10n::TranslationsZhCn zh;
  for (const char* key :
       {"vipNodeCanNotConnect", "freeTimeEndMsg", "about.shareConnectDiagEmpty",
        "about.exportDeviceInfoToClipboardSuccess", "about.shareConnectDiagPromptTitle",
        "about.shareConnectDiagPromptMessage", "about.shareConnectDiagConfirm"}) {
    EXPECT_NE(catalogueText(en, key), en.genericError()) << key;
    EXPECT_NE(catalogueText(zh, key), catalogueText(en, key)) << key;
  }
  EXPECT_EQ(catalogueText(en, "genericError"), "Something went wrong. Please try again");
  EXPECT_EQ(catalogueText(zh, "vipNodeCanNotConnect"), zh.vipNodeCanNotConnect());
  EXPECT_EQ(catalogueText(en, "no.such.key"), en.genericError());
  EXPECT_EQ(catalogueText(en, "about"), en.genericError());  // a section, not a text
  // A text that needs its argument is not a plain text.
  EXPECT_EQ(catalogueText(en, "about.shareConnectDiagSaved"), en.genericError());
}

class ReportFolder : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp.made().ok()) << temp.made().message(); }
  test_support::TempFolder temp{"korvix-root-test-"};
  std::string base = temp.path();
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(ReportFolder, WritesIntoANewFolderNeverOverAFileNorThroughALink) {
  const std::string folder = base + "/Downloads/Korvix";
  const std::string path = writeDiagReport(folder, "r.txt", "report\n");
  EXPECT_EQ(path, folder + "/r.txt");
  EXPECT_EQ(ReadAll(path), "report\n");
  EXPECT_THROW(writeDiagReport(folder, "r.txt", "other"), std::runtime_error);
  EXPECT_EQ(ReadAll(path), "report\n");

  // A planted link at the folder or the file name is not followed.
  ASSERT_EQ(symlink(folder.c_str(), (base + "/linked").c_str()), 0);
  EXPECT_THROW(writeDiagReport(base + "/linked", "s.txt", "x"), std::runtime_error);
  ASSERT_EQ(symlink((base + "/elsewhere").c_str(), (folder + "/t.txt").c_str()), 0);
  EXPECT_THROW(writeDiagReport(folder, "t.txt", "x"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(base + "/elsewhere"));
}

}  // namespace
}  // namespace korvix::root
