/*
 * Runs the system's file tree against real files in a temporary folder made for each test. One
 * test covers what each removal accepts and refuses, the other makes sure that removing a folder
 * link leaves its target alone.
 */
#include "korvix/platform/file_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvix/platform/known_folders.h"
#include "tests/support/temp_folder.h"

namespace korvix::platform {
namespace {

namespace stdfs = std::filesystem;

class FileTreeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.made().ok()) << temp_.made().message(); }
  // Paths are built on the temporary root, so no removal here is aimed outside it.
  std::string P(const char* rel) const { return (root_ / rel).string(); }
  void Touch(const char* rel) { std::ofstream(root_ / rel) << "x"; }
  test_support::TempFolder temp_{"korvix-tree-"};
  // Declared after `temp_` because it is initialised from it.
  stdfs::path root_ = temp_.fs_path();
};

TEST_F(FileTreeTest, RemovesTreesFilesAndEmptyFolders) {
  FileTree& t = SystemFileTree();
  stdfs::create_directories(root_ / "a" / "b" / "c");
  Touch("a/b/c/f");
  Touch("a/g");
  EXPECT_TRUE(t.RemoveTree(P("a")));
  EXPECT_FALSE(t.Exists(P("a")));
  // A tree that is already gone counts as removed, so a removal can be repeated.
  EXPECT_TRUE(t.RemoveTree(P("missing")));

  Touch("file");
  stdfs::create_directories(root_ / "dir");
  EXPECT_FALSE(t.RemoveFile(P("dir")));  // never a folder
  EXPECT_TRUE(t.RemoveFile(P("file")));
  EXPECT_FALSE(t.Exists(P("file")));

  Touch("dir/entry");
  // A folder with an entry is refused and keeps its content; it goes only after the entry has been
  // deleted.
  EXPECT_FALSE(t.RemoveEmptyFolder(P("dir")));
  EXPECT_TRUE(t.Exists(P("dir/entry")));
  stdfs::remove(root_ / "dir" / "entry");
  EXPECT_TRUE(t.RemoveEmptyFolder(P("dir")));

  stdfs::create_directories(root_ / "same");
  EXPECT_TRUE(t.SamePath(P("same"), P("same")));
  EXPECT_FALSE(t.SamePath(P("same"), P("other")));
}

TEST_F(FileTreeTest, LinksAreRemovedNeverFollowed) {
  FileTree& t = SystemFileTree();
  stdfs::create_directories(root_ / "outside");
  Touch("outside/keep");
  stdfs::create_directories(root_ / "tree");
  std::error_code ec;
  stdfs::create_directory_symlink(root_ / "outside", root_ / "tree" / "link", ec);
  // Making links can need a right the user lacks, notably on Windows, so a failure here skips the
  // test.
  if (ec) GTEST_SKIP() << "this system cannot make folder links here: " << ec.message();
  EXPECT_TRUE(t.RemoveTree(P("tree")));
  EXPECT_FALSE(t.Exists(P("tree")));
  EXPECT_TRUE(t.Exists(P("outside/keep")));

  // Here the link is itself the path to remove, not an entry met inside a tree. The link must go
  // and the folder behind it must keep its file.
  stdfs::create_directory_symlink(root_ / "outside", root_ / "toplink", ec);
  ASSERT_FALSE(ec);
  EXPECT_TRUE(t.RemoveTree(P("toplink")));
  EXPECT_FALSE(t.Exists(P("toplink")));
  EXPECT_TRUE(t.Exists(P("outside/keep")));
}

}  // namespace
}  // namespace korvix::platform
