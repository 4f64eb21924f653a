#include "platform/common/folder_swap.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "korvix/platform/fake/folders.h"

namespace korvix::platform {
namespace {

// Folders by name, with the renames that are to fail, by their position in the swap.
struct Names {
  std::map<std::string, std::string> folders;  // name -> what it holds
  std::set<int> failing;
  int renames = 0;
  FolderSwapSteps Steps() {
    FolderSwapSteps s;
    s.rename_no_replace = [this](const std::string& from, const std::string& to,
                                 const std::string& context) {
      if (failing.count(renames++)) return Error::New(context + ": refused");
      if (folders.count(to) || !folders.count(from)) return Error::New(context + ": exists");
      folders[to] = folders[from];
      folders.erase(from);
      return Error();
    };
    s.remove_fresh = [this](const std::string& dir) { folders.erase(dir); };
    return s;
  }
};

TEST(FolderSwap, AFailedSwapNeverLeavesThePathWithoutItsFolder) {
  struct Case {
    std::set<int> failing;
    std::map<std::string, std::string> after;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, {{"j", "fresh"}, {"j.aside", "old"}}, ""},
      {{0}, {{"j", "old"}}, "move aside j: refused"},
      // The fresh folder could not take the place: the old one goes back.
      {{1}, {{"j", "old"}}, "replace j: refused"},
      // Nor could the old one go back: it stays aside, and both failures are told.
      {{1, 2}, {{"j.aside", "old"}}, "replace j: refused\nmove back j.aside: refused"},
  };
  for (const Case& c : cases) {
    Names n;
    n.folders = {{"j", "old"}, {"j.new", "fresh"}};
    n.failing = c.failing;
    Error e = SwapInFreshFolder("j", "j.aside", "j.new", n.Steps());
    EXPECT_EQ(e.message(), c.error);
    EXPECT_EQ(n.folders, c.after) << c.error;
  }
}

TEST(FolderSwap, FakeReplaceKeepsTheFolderWhenTheFreshOneCannotMoveIn) {
  fake::FakeFolders folders;
  folders.folder("/data/journal").files["network.json"].content = "record";
  folders.FailNext("replace_fresh", Error::New("denied"));
  EXPECT_EQ(folders.ReplaceSecure("/data/journal", "/data/journal.aside").message(),
            "replace /data/journal: denied");
  EXPECT_EQ(folders.folder("/data/journal").files.count("network.json"), 1u);
  EXPECT_FALSE(folders.Exists("/data/journal.aside"));
  EXPECT_FALSE(folders.Exists("/data/journal.new"));

  // Without a failure the old folder, records and all, is aside and a fresh one is in place.
  ASSERT_TRUE(folders.ReplaceSecure("/data/journal", "/data/journal.aside").ok());
  EXPECT_TRUE(folders.folder("/data/journal").files.empty());
  EXPECT_EQ(folders.folder("/data/journal.aside").files.count("network.json"), 1u);
}

}  // namespace
}  // namespace korvix::platform
