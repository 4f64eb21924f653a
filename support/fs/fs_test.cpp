/*
 * Checks the behaviour that both backends share, against real files in a folder that each test
 * gets for itself. The first tests use the free functions on full paths, and the later ones open a
 * Dir and work by name through it. Failures are compared by error kind where the platforms agree,
 * and loosely where their codes differ. Steps within a test build on each other: files made early
 * are read, replaced, renamed and listed further down, so reordering them changes what later
 * checks see.
 */
#include "support/fs/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/fs/fs_test_folder.h"

namespace korvix::fs {
namespace {

// Differs from the Linux fixture in its folder prefix, which tells leftovers of the two apart.
class FsTest : public testing_support::TempFolderTest {
 protected:
  FsTest() : TempFolderTest("korvix-fs-") {}
};

TEST_F(FsTest, CreateExclusiveNeverTouchesAnExistingFile) {
  ASSERT_TRUE(CreateExclusive(P("engine.port"), "41234\n").ok());
  Error again = CreateExclusive(P("engine.port"), "other");
  // The refusal alone is not enough; the read that follows shows the first content survived.
  EXPECT_EQ(again.kind(), ErrorKind::kExists) << again.message();
  EXPECT_EQ(ReadFile(P("engine.port"), 100).value(), "41234\n");

  // Size bound: exactly the bound is fine, one byte over is refused.
  EXPECT_TRUE(ReadFile(P("engine.port"), 6).ok());
  // The content "41234\n" is 6 bytes, so a bound of 5 is one too small.
  Result<std::string> big = ReadFile(P("engine.port"), 5);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_NE(big.error().message().find("file too large"), std::string::npos);

  Result<std::string> absent = ReadFile(P("missing"), 10);
  EXPECT_EQ(absent.error().kind(), ErrorKind::kNotFound);
  // The message has to name the path, because callers see it without other context.
  EXPECT_NE(absent.error().message().find(P("missing")), std::string::npos);
  EXPECT_EQ(Remove(P("missing")).kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(Remove(P("engine.port")).ok());
  // A folder is not a regular file.
  EXPECT_FALSE(ReadFile(root_, 10).ok());
}

TEST_F(FsTest, MkdirAll) {
  std::string deep = Join(Join(P("a"), "b"), "c");
  EXPECT_TRUE(MkdirAll(deep).ok());
  EXPECT_TRUE(MkdirAll(deep).ok());  // existing is fine
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  ASSERT_TRUE(CreateExclusive(P("file"), "x").ok());
  // "file" is a regular file in the middle of the path, so creating a folder below it has to fail
  // instead of passing over it as existing.
  EXPECT_FALSE(MkdirAll(Join(P("file"), "sub")).ok());
}

TEST_F(FsTest, DirOpenRefusals) {
  EXPECT_EQ(Dir::Open(P("missing")).error().kind(), ErrorKind::kNotFound);
  ASSERT_TRUE(CreateExclusive(P("file"), "x").ok());
  Result<Dir> file = Dir::Open(P("file"));
  ASSERT_FALSE(file.ok());
  // The system codes for opening a file as a folder differ between the platforms, so any real kind
  // is accepted.
  EXPECT_NE(file.error().kind(), ErrorKind::kNone);
  Result<Dir> slash = Dir::Open(root_ + "/");
  ASSERT_TRUE(slash.ok()) << slash.error().message();
  // path() returns the trimmed form, without the slash that was passed in.
  EXPECT_EQ(slash->path(), root_);
}

TEST_F(FsTest, HandleRelativeOperations) {
  Result<Dir> opened = Dir::Open(root_);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  // Every operation used below is const: it changes the folder on disk, not the Dir object.
  const Dir& d = opened.value();

  ASSERT_TRUE(d.CreateExclusive("network.json", R"({"id":"a"})").ok());
  EXPECT_EQ(d.CreateExclusive("network.json", "x").kind(), ErrorKind::kExists);
  EXPECT_EQ(d.ReadFile("network.json", 16384).value(), R"({"id":"a"})");
  EXPECT_EQ(d.ReadFile("network.json", 5).error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(d.ReadFile("absent", 5).error().kind(), ErrorKind::kNotFound);

  Result<FileInfo> info = d.Stat("network.json");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->type, FileInfo::Type::kRegular);
  // The text {"id":"a"} is 10 bytes long.
  EXPECT_EQ(info->size, 10u);
  auto age = std::chrono::system_clock::now() - info->modified;
  // The absolute value allows for a file time slightly ahead of the clock, and five minutes is
  // loose enough for coarse time stamps. A wrong epoch conversion would be off by far more.
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
  EXPECT_EQ(d.Stat("absent").error().kind(), ErrorKind::kNotFound);

  // Replace is atomic and leaves no temporary file behind.
  ASSERT_TRUE(d.Replace("network.json", "second").ok());
  // Replace also has to work when nothing exists at the name yet.
  ASSERT_TRUE(d.Replace("new.json", "fresh").ok());
  EXPECT_EQ(d.ReadFile("network.json", 100).value(), "second");
  EXPECT_EQ(d.ReadFile("new.json", 100).value(), "fresh");

  // Rename never replaces.
  Error clash = d.RenameNoReplace("new.json", "network.json");
  EXPECT_EQ(clash.kind(), ErrorKind::kExists) << clash.message();
  EXPECT_EQ(d.ReadFile("network.json", 100).value(), "second");
  ASSERT_TRUE(d.RenameNoReplace("new.json", "moved.json").ok());
  EXPECT_EQ(d.ReadFile("moved.json", 100).value(), "fresh");
  // The move above took "new.json" away, so the source is missing.
  EXPECT_EQ(d.RenameNoReplace("new.json", "x").kind(), ErrorKind::kNotFound);

  Result<std::vector<std::string>> names = d.List();
  ASSERT_TRUE(names.ok());
  // List promises no order, so the names are sorted before comparing.
  std::sort(names->begin(), names->end());
  // The exact match also proves that the two Replace calls left no temporary files.
  EXPECT_EQ(names.value(), (std::vector<std::string>{"moved.json", "network.json"}));

  EXPECT_TRUE(d.Remove("moved.json").ok());
  EXPECT_EQ(d.Remove("moved.json").kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(d.Sync().ok());

  // Names must be single components.
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
    // Each bad name must be refused before the file system is asked, so the kind is
    // kInvalidArgument and not kNotFound.
    EXPECT_EQ(d.CreateExclusive(bad, "x").kind(), ErrorKind::kInvalidArgument) << bad;
    EXPECT_EQ(d.ReadFile(bad, 1).error().kind(), ErrorKind::kInvalidArgument) << bad;
    EXPECT_EQ(d.Remove(bad).kind(), ErrorKind::kInvalidArgument) << bad;
  }
  // Neither the failed rename to "x" nor the refused names may have left a file here.
  EXPECT_FALSE(std::filesystem::exists(P("x")));
}

TEST_F(FsTest, AppendAndRename) {
  Result<Dir> d = Dir::Open(root_);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(d->Append("log", "one\n").ok());
  ASSERT_TRUE(d->Append("log", "two\n").ok());
  // Both calls opened the file anew, so the second one must have landed behind the first.
  EXPECT_EQ(d->ReadFile("log", 100).value(), "one\ntwo\n");
  // Gives "old" a content of its own, so the next read can tell a replaced file from an untouched
  // one.
  ASSERT_TRUE(d->Append("old", "previous").ok());
  ASSERT_TRUE(d->Rename("log", "old").ok());  // replaces
  EXPECT_EQ(d->ReadFile("old", 100).value(), "one\ntwo\n");
  EXPECT_EQ(d->Stat("log").error().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(d->Rename("log", "old").kind(), ErrorKind::kNotFound);
}

}  // namespace
}  // namespace korvix::fs
