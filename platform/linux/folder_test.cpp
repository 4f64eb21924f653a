// Link and special-file refusals, and exact modes, on Linux.
#include "korvix/platform/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"

namespace korvix::platform {
namespace {

// Each test works in the temporary folder root_; P turns a name into a path there, for the system
// calls that set up links and FIFOs.
class FolderLinuxTest : public test_support::TempFolderTest {
 protected:
  FolderLinuxTest() : TempFolderTest("korvix-folderlinux-") {}
  std::unique_ptr<Folder> OpenRoot() {
    auto d = SystemFolders().Open(root_);
    EXPECT_TRUE(d.ok()) << d.error().message();
    // A null pointer lets the test stop at its own ASSERT_TRUE, since a fatal assertion cannot be
    // used in a function that returns a value.
    return d.ok() ? std::move(d).value() : nullptr;
  }
};

TEST_F(FolderLinuxTest, FolderLinkRefused) {
  ASSERT_TRUE(SystemFolders().MakeFolders(P("real")).ok());
  ASSERT_EQ(::symlink(P("real").c_str(), P("link").c_str()), 0);
  // Each ending would make the system follow the link if it reached open unchanged.
  for (const std::string& path : {P("link"), P("link") + "/", P("link") + "/.", P("link") + "//"}) {
    auto d = SystemFolders().Open(path);
    ASSERT_FALSE(d.ok()) << path;
    EXPECT_EQ(d.error().kind(), ErrorKind::kIsLink) << path << ": " << d.error().message();
  }
  // The real folder still opens, so the refusals above come from the link.
  EXPECT_TRUE(SystemFolders().Open(P("real")).ok());
}

TEST_F(FolderLinuxTest, FileLinksNeverFollowed) {
  auto d = OpenRoot();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->CreateExclusive("target", "secret").ok());
  ASSERT_EQ(::symlink(P("target").c_str(), P("link").c_str()), 0);
  ASSERT_EQ(::symlink(P("nowhere").c_str(), P("dangling").c_str()), 0);

  EXPECT_EQ(d->ReadFile("link", 100).error().kind(), ErrorKind::kIsLink);
  // Exclusive creation through a dangling link must not create its target.
  EXPECT_EQ(d->CreateExclusive("dangling", "x").kind(), ErrorKind::kExists);
  // The missing target shows that the kExists above came from the link's own name.
  EXPECT_FALSE(std::filesystem::exists(P("nowhere")));
  EXPECT_EQ(d->Stat("link").value().type, FileStatus::Type::kLink);
  // Removing a link removes the link only, by name or by path.
  EXPECT_TRUE(d->Remove("link").ok());
  EXPECT_TRUE(SystemFolders().RemoveFile(P("dangling")).ok());
  EXPECT_EQ(d->ReadFile("target", 100).value(), "secret");
  // Replacing a link's name replaces the link, not its target.
  ASSERT_EQ(::symlink(P("target").c_str(), P("link2").c_str()), 0);
  EXPECT_TRUE(d->Replace("link2", "new").ok());
  // The target keeps "secret" while the old link name now holds a regular file with "new".
  EXPECT_EQ(d->ReadFile("target", 100).value(), "secret");
  EXPECT_EQ(d->ReadFile("link2", 100).value(), "new");
}

// No writer ever opens the FIFO, so a blocking open would wait forever. The expected error comes
// from the regular-file check after the open.
TEST_F(FolderLinuxTest, FifoDoesNotHangReaders) {
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  auto d = OpenRoot();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ReadFile("fifo", 100).error().kind(), ErrorKind::kInvalidArgument);
}

TEST_F(FolderLinuxTest, ModesAreExact) {
  auto d = OpenRoot();
  ASSERT_TRUE(d);
  // This umask would cut 0640, 0604 and 0644 all down to 0600, so only an explicit chmod can
  // produce the wanted modes.
  mode_t old = ::umask(077);
  Error e1 = d->CreateExclusive("a", "x", 0640);
  Error e2 = d->CreateExclusive("b", "x", 0604);
  Error e3 = d->Replace("c", "x", 0644);
  Error e4 = SystemFolders().MakeFolders(P("d"), 0750);
  ::umask(old);
  // The results are checked only after the umask is restored, because a failed assertion leaves
  // the test at once and the umask belongs to the whole process.
  ASSERT_TRUE(e1.ok());
  ASSERT_TRUE(e2.ok());
  ASSERT_TRUE(e3.ok());
  ASSERT_TRUE(e4.ok());
  struct Case {
    const char* name;
    mode_t want;
  } cases[] = {{"a", 0640}, {"b", 0604}, {"c", 0644}};
  for (const Case& c : cases) {
    struct stat st;
    ASSERT_EQ(::stat(P(c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, c.want) << c.name;
  }
}

// The soft link fails at the open, the hard link at the link count, which is 2 here, and the FIFO
// for want of a reader.
TEST_F(FolderLinuxTest, AppendRefusesLinksAndSpecialFiles) {
  auto d = OpenRoot();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->CreateExclusive("target", "keep").ok());
  ASSERT_EQ(::symlink(P("target").c_str(), P("soft").c_str()), 0);
  ASSERT_EQ(::link(P("target").c_str(), P("hard").c_str()), 0);
  ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
  EXPECT_EQ(d->Append("soft", "x").kind(), ErrorKind::kIsLink);
  EXPECT_EQ(d->Append("hard", "x").kind(), ErrorKind::kInvalidArgument);
  EXPECT_FALSE(d->Append("fifo", "x").ok());  // refused without blocking
  // Both links lead to this file, so its unchanged content shows that neither append wrote
  // anything.
  EXPECT_EQ(d->ReadFile("target", 100).value(), "keep");
}

}  // namespace
}  // namespace korvix::platform
