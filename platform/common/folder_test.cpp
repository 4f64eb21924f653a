// The folder operations every backend shares: the system's (Linux natively, Windows under Wine)
// and, for the handle-relative ones, the fake that callers' tests stand on, so that the fake
// cannot drift from what the real folders do.
#include "korvix/platform/folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "korvix/platform/fake/folders.h"
#include "korvix/platform/known_folders.h"
#include "tests/support/temp_folder.h"

namespace korvix::platform {
namespace {

// These tests use SystemFolders() alone and check results on the real disk, while the operations
// the fake must match stand in FolderContractTest.
class FolderTest : public test_support::TempFolderTest {
 protected:
  FolderTest() : TempFolderTest("korvix-folder-") {}
  // Gives null after a failed open and records the failure with EXPECT, since ASSERT cannot be
  // used in a function that returns a value. A test must therefore check the pointer before it
  // uses it.
  std::unique_ptr<Folder> OpenRoot() {
    auto d = SystemFolders().Open(root_);
    EXPECT_TRUE(d.ok()) << d.error().message();
    return d.ok() ? std::move(d).value() : nullptr;
  }
};

TEST_F(FolderTest, CreateExclusiveNeverTouchesAnExistingFile) {
  auto d = OpenRoot();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->CreateExclusive("engine.port", "41234\n").ok());
  // The refused write must also leave the first content in place, which the read after it shows.
  Error again = d->CreateExclusive("engine.port", "other");
  EXPECT_EQ(again.kind(), ErrorKind::kExists) << again.message();
  EXPECT_EQ(d->ReadFile("engine.port", 100).value(), "41234\n");

  // Size bound: exactly the bound is fine, one byte over is refused.
  EXPECT_TRUE(d->ReadFile("engine.port", 6).ok());
  // "41234\n" is 6 bytes, so a bound of 6 reads it whole. A bound of 5 is an error and not a
  // shortened text.
  Result<std::string> big = d->ReadFile("engine.port", 5);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_NE(big.error().message().find("file too large"), std::string::npos);

  Result<std::string> absent = d->ReadFile("missing", 10);
  EXPECT_EQ(absent.error().kind(), ErrorKind::kNotFound);
  // The caller gave only a name, yet the message must hold the full path.
  EXPECT_NE(absent.error().message().find(P("missing")), std::string::npos);
  EXPECT_EQ(SystemFolders().RemoveFile(P("missing")).kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(SystemFolders().RemoveFile(P("engine.port")).ok());
  // The file was removed by its path and not through d, and the folder that is already open must
  // see that too.
  EXPECT_EQ(d->Stat("engine.port").error().kind(), ErrorKind::kNotFound);
  // A folder is not a regular file.
  ASSERT_TRUE(SystemFolders().MakeFolders(P("sub")).ok());
  EXPECT_FALSE(d->ReadFile("sub", 10).ok());
}

TEST_F(FolderTest, MakeFolders) {
  // None of the three levels exists yet, so one call has to make the parents as well.
  std::string deep = JoinPath(JoinPath(P("a"), "b"), "c");
  EXPECT_TRUE(SystemFolders().MakeFolders(deep).ok());
  EXPECT_TRUE(SystemFolders().MakeFolders(deep).ok());  // existing is fine
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  auto d = OpenRoot();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->CreateExclusive("file", "x").ok());
  // A regular file stands where a parent folder is needed, so the call has to fail.
  EXPECT_FALSE(SystemFolders().MakeFolders(JoinPath(P("file"), "sub")).ok());
}

TEST_F(FolderTest, OpenRefusals) {
  EXPECT_EQ(SystemFolders().Open(P("missing")).error().kind(), ErrorKind::kNotFound);
  auto d = OpenRoot();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->CreateExclusive("file", "x").ok());
  auto file = SystemFolders().Open(P("file"));
  ASSERT_FALSE(file.ok());
  // Which kind is reported for a regular file is left open; it only has to be a real one.
  EXPECT_NE(file.error().kind(), ErrorKind::kNone);
  auto slash = SystemFolders().Open(root_ + "/");
  ASSERT_TRUE(slash.ok()) << slash.error().message();
  // The trailing slash is dropped, so path() is the same however the caller wrote the folder.
  EXPECT_EQ((*slash)->path(), root_);
}

// The same operations on the system's folders and on the fake.
class FolderContractTest : public testing::TestWithParam<bool> {
 protected:
  // A failed ASSERT in SetUp keeps the test body from running, so the bodies use dir_ without
  // checking it.
  void SetUp() override {
    if (GetParam()) {
      root_ = JoinPath(std::filesystem::temp_directory_path().string(), "korvix-fake-folder");
      folders_ = &fake_;
      ASSERT_TRUE(fake_.MakeFolders(root_, 0700).ok());
    } else {
      // Made only for the system's run; with the fake, temp_ stays empty and there is no folder to
      // remove.
      temp_.emplace("korvix-folder-contract-");
      ASSERT_TRUE(temp_->made().ok()) << temp_->made().message();
      root_ = temp_->path();
      folders_ = &SystemFolders();
    }
    auto d = folders_->Open(root_);
    ASSERT_TRUE(d.ok()) << d.error().message();
    dir_ = std::move(d).value();
  }

  // Members are destroyed from last to first: dir_ closes while fake_ and temp_ are still alive.
  // With temp_ declared below dir_, the folder would be removed under an open handle.
  std::optional<test_support::TempFolder> temp_;
  fake::FakeFolders fake_;
  // Points at fake_ or at the system's object and owns neither.
  Folders* folders_ = nullptr;
  std::string root_;
  std::unique_ptr<Folder> dir_;  // closed before the folder is removed
};

// The steps share one folder and build on each other, so their order matters: the lists further
// down are exact and count on what was created, renamed and removed before them.
TEST_P(FolderContractTest, HandleRelativeOperations) {
  Folder& d = *dir_;
  ASSERT_TRUE(d.CreateExclusive("network.json", R"({"id":"a"})").ok());
  EXPECT_EQ(d.CreateExclusive("network.json", "x").kind(), ErrorKind::kExists);
  EXPECT_EQ(d.ReadFile("network.json", 16384).value(), R"({"id":"a"})");
  // The content is 10 bytes long, over the bound of 5, so the read is refused.
  EXPECT_EQ(d.ReadFile("network.json", 5).error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(d.ReadFile("absent", 5).error().kind(), ErrorKind::kNotFound);

  Result<FileStatus> info = d.Stat("network.json");
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->type, FileStatus::Type::kRegular);
  EXPECT_EQ(info->size, 10u);
  // The absolute value allows a file time slightly ahead of the clock as well as behind it, and
  // five minutes leaves room for coarse file times.
  auto age = std::chrono::system_clock::now() - info->modified;
  EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
  EXPECT_EQ(d.Stat("absent").error().kind(), ErrorKind::kNotFound);

  // An opened file reads what was written, up to the limit asked for.
  auto file = d.OpenRead("network.json");
  ASSERT_TRUE(file.ok()) << file.error().message();
  // Unlike the bound of ReadFile, a limit below the file's size is no error here: the first 4 of
  // the 10 bytes come back.
  EXPECT_EQ((*file)->Read(4).value(), R"({"id)");
  EXPECT_TRUE((*file)->Status()->regular());
  EXPECT_EQ(d.OpenRead("absent").error().kind(), ErrorKind::kNotFound);
  // Closed before the replacement below, because on Windows an open file can block being replaced.
  file.value().reset();

  // Replace is atomic and leaves no temporary file behind.
  ASSERT_TRUE(d.Replace("network.json", "second").ok());
  // new.json does not exist yet, so Replace must also create its target.
  ASSERT_TRUE(d.Replace("new.json", "fresh").ok());
  EXPECT_EQ(d.ReadFile("network.json", 100).value(), "second");
  EXPECT_EQ(d.ReadFile("new.json", 100).value(), "fresh");

  // Rename never replaces.
  Error clash = d.RenameNoReplace("new.json", "network.json");
  EXPECT_EQ(clash.kind(), ErrorKind::kExists) << clash.message();
  EXPECT_EQ(d.ReadFile("network.json", 100).value(), "second");
  ASSERT_TRUE(d.RenameNoReplace("new.json", "moved.json").ok());
  EXPECT_EQ(d.ReadFile("moved.json", 100).value(), "fresh");
  // The source has already moved away, so a missing source is told apart from a taken target.
  EXPECT_EQ(d.RenameNoReplace("new.json", "x").kind(), ErrorKind::kNotFound);

  Result<std::vector<std::string>> names = d.List();
  ASSERT_TRUE(names.ok());
  // Sorted because the test counts on no order from List. The exact match also shows that neither
  // Replace left a temporary file.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(names.value(), (std::vector<std::string>{"moved.json", "network.json"}));

  EXPECT_TRUE(d.Remove("moved.json").ok());
  EXPECT_EQ(d.Remove("moved.json").kind(), ErrorKind::kNotFound);
  EXPECT_TRUE(d.Sync().ok());

  // Names must be single elements.
  for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
    // These names must be refused as names: a read or removal that went on to look them up could
    // answer kNotFound instead.
    EXPECT_EQ(d.CreateExclusive(bad, "x").kind(), ErrorKind::kInvalidArgument) << bad;
    EXPECT_EQ(d.ReadFile(bad, 1).error().kind(), ErrorKind::kInvalidArgument) << bad;
    EXPECT_EQ(d.Remove(bad).kind(), ErrorKind::kInvalidArgument) << bad;
  }
  names = d.List();
  ASSERT_TRUE(names.ok());
  // None of the refused names may have created or removed anything. With one name left, no sorting
  // is needed.
  EXPECT_EQ(names.value(), (std::vector<std::string>{"network.json"}));
}

// The first Append creates the file and the second adds to its end.
TEST_P(FolderContractTest, AppendAndRename) {
  Folder& d = *dir_;
  ASSERT_TRUE(d.Append("log", "one\n").ok());
  ASSERT_TRUE(d.Append("log", "two\n").ok());
  EXPECT_EQ(d.ReadFile("log", 100).value(), "one\ntwo\n");
  ASSERT_TRUE(d.Append("old", "previous").ok());
  ASSERT_TRUE(d.Rename("log", "old").ok());  // replaces
  EXPECT_EQ(d.ReadFile("old", 100).value(), "one\ntwo\n");
  EXPECT_EQ(d.Stat("log").error().kind(), ErrorKind::kNotFound);
  // The target exists but the source is gone, which is still an error.
  EXPECT_EQ(d.Rename("log", "old").kind(), ErrorKind::kNotFound);
}

// The parameter is true for the fake, and the name function makes the results end in /System or
// /Fake.
INSTANTIATE_TEST_SUITE_P(Backends, FolderContractTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "Fake" : "System";
                         });

}  // namespace
}  // namespace korvix::platform
