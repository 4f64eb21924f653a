// Link and special-file refusals on Linux.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/fs/fs.h"
#include "support/fs/fs_test_folder.h"

namespace korvix::fs {
namespace {

// The base class gives each test a new folder in root_, and P() turns a name into a path inside
// it.
class FsLinuxTest : public testing_support::TempFolderTest {
 protected:
  FsLinuxTest() : TempFolderTest("korvix-fslinux-") {}
};

TEST_F(FsLinuxTest, FolderLinkRefused) {
  ASSERT_TRUE(MkdirAll(P("real")).ok());
  ASSERT_EQ(::symlink(P("real").c_str(), P("link").c_str()), 0);
  // All four spellings must reach the same refusal: the ones with a suffix would make the kernel
  // resolve the link if Open did not trim them first.
  for (const std::string& path : {P("link"), P("link") + "/", P("link") + "/.", P("link") + "//"}) {
    Result<Dir> d = Dir::Open(path);
    ASSERT_FALSE(d.ok()) << path;
    EXPECT_EQ(d.error().kind(), ErrorKind::kIsLink) << path << ": " << d.error().message();
  }
  EXPECT_TRUE(Dir::Open(P("real")).ok());
}

TEST_F(FsLinuxTest, FileLinksNeverFollowed) {
  Result<Dir> d = Dir::Open(root_);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(CreateExclusive(P("target"), "secret").ok());
  ASSERT_EQ(::symlink(P("target").c_str(), P("link").c_str()), 0);
  // The target "nowhere" does not exist, so a creation that followed this link would make it
  // appear.
  ASSERT_EQ(::symlink(P("nowhere").c_str(), P("dangling").c_str()), 0);

  EXPECT_EQ(d->ReadFile("link", 100).error().kind(), ErrorKind::kIsLink);
  // Exclusive creation through a dangling link must not create its target.
  EXPECT_EQ(d->CreateExclusive("dangling", "x").kind(), ErrorKind::kExists);
  EXPECT_EQ(CreateExclusive(P("dangling"), "x").kind(), ErrorKind::kExists);
  EXPECT_FALSE(std::filesystem::exists(P("nowhere")));
  EXPECT_EQ(d->Stat("link").value().type, FileInfo::Type::kLink);
  // Removing a link removes the link only.
  EXPECT_TRUE(d->Remove("link").ok());
  EXPECT_EQ(d->ReadFile("target", 100).value(), "secret");
  // Replacing a link's name replaces the link, not its target.
  ASSERT_EQ(::symlink(P("target").c_str(), P("link2").c_str()), 0);
  EXPECT_TRUE(d->Replace("link2", "new").ok());
  EXPECT_EQ(d->ReadFile("target", 100).value(), "secret");
  EXPECT_EQ(d->ReadFile("link2", 100).value(), "new");
}

// The FIFO has no writer, so a reader that opened it in blocking mode would hang this test rather
// than fail it. Both the folder-relative and the path version are covered.
TEST_F(FsLinuxTest, FifoDoesNotHangReaders) {
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  Result<Dir> d = Dir::Open(root_);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->ReadFile("fifo", 100).error().kind(), ErrorKind::kInvalidArgument);
  EXPECT_EQ(ReadFile(P("fifo"), 100).error().kind(), ErrorKind::kInvalidArgument);
}

TEST_F(FsLinuxTest, ModesAreExact) {
  // Under this umask each of the three modes would shrink to 0600 without the explicit chmod. The
  // umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the test early.
  mode_t old = ::umask(077);
  Error e1 = CreateExclusive(P("a"), "x", 0640);
  Result<Dir> d = Dir::Open(root_);
  Error e2 = d->CreateExclusive("b", "x", 0604);
  Error e3 = d->Replace("c", "x", 0644);
  ::umask(old);
  ASSERT_TRUE(e1.ok());
  ASSERT_TRUE(e2.ok());
  ASSERT_TRUE(e3.ok());
  struct stat st;
  ASSERT_EQ(::stat(P("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_EQ(::stat(P("b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  // Replace sets the mode on its temporary file, and the rename carries it over to the final name.
  ASSERT_EQ(::stat(P("c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(FsLinuxTest, AppendRefusesLinksAndSpecialFiles) {
  Result<Dir> d = Dir::Open(root_);
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(CreateExclusive(P("target"), "keep").ok());
  ASSERT_EQ(::symlink(P("target").c_str(), P("soft").c_str()), 0);
  // Now "target" and "hard" are one file with a link count of 2, which is what Append refuses.
  ASSERT_EQ(::link(P("target").c_str(), P("hard").c_str()), 0);
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  EXPECT_EQ(d->Append("soft", "x").kind(), ErrorKind::kIsLink);
  EXPECT_EQ(d->Append("hard", "x").kind(), ErrorKind::kInvalidArgument);
  // No reader has the FIFO open, so the refusal comes from the open itself and not from the file
  // type check; the test therefore leaves the kind open.
  EXPECT_FALSE(d->Append("fifo", "x").ok());  // refused without blocking
  EXPECT_EQ(d->ReadFile("target", 100).value(), "keep");
}

}  // namespace
}  // namespace korvix::fs
