/*
 * Tests SystemFolders on Linux against real folders in a temporary directory. Shell commands plant
 * owners, modes, ACLs, links and a fifo, then each fixture test opens or replaces the folder and
 * checks the trust verdict or error kind that comes back. The fixture tests need root because they
 * change owners and expect root ownership.
 */
#include "korvix/platform/folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace korvix::platform {
namespace {

class SecureFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp also keeps the test body from running, so no shell command runs without
    // root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the trust rule asks for root ownership";
    ASSERT_TRUE(temp_.made().ok()) << temp_.made().message();
    base_ = temp_.path();
    // Only the path is set here: a test may plant something there first or let OpenSecure make the
    // folder.
    dir_ = base_ + "/KorvixRecovery-v1";
  }
  // The fatal assertion leaves only Sh, so after a failed command the test is marked failed but
  // its body runs on.
  static void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }
  test_support::TempFolder temp_{"korvix-secure-"};
  std::string base_, dir_;
};

TEST_F(SecureFolderTest, CreatesATrustedFolderAndWorksInsideIt) {
  auto f = SystemFolders().OpenSecure(dir_);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ((*f)->trust(), Trust::kTrusted);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  // The mask takes in setuid, setgid and sticky as well, so the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  EXPECT_EQ((*f)->Stat("a").error().kind(), ErrorKind::kNotFound);
  ASSERT_TRUE((*f)->CreateExclusive("a", "hello").ok());
  EXPECT_EQ((*f)->CreateExclusive("a", "again").kind(), ErrorKind::kExists);
  ASSERT_TRUE((*f)->CreateExclusive("b", "other").ok());
  EXPECT_EQ((*f)->RenameNoReplace("b", "a").kind(), ErrorKind::kExists);
  auto file = (*f)->OpenRead("a");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(*(*file)->Read(3), "hel");
  EXPECT_EQ(*(*file)->CheckTrust(), Trust::kTrusted);
  EXPECT_TRUE((*file)->Status()->regular());
  EXPECT_EQ((*file)->Status()->size, 5u);
  ASSERT_TRUE((*f)->Remove("a").ok());  // also while open
  // Read(3) gave "hel" earlier and this still gives all of "hello", so a read starts at the front
  // of the file and its size is only an upper limit.
  EXPECT_EQ(*(*file)->Read(100), "hello");
  ASSERT_TRUE((*f)->RenameNoReplace("b", "a").ok());
  EXPECT_EQ((*f)->Remove("b").kind(), ErrorKind::kNotFound);
  EXPECT_TRUE((*f)->Sync().ok());
  ASSERT_TRUE((*f)->CreateExclusive("c", "").ok());
  auto names = (*f)->List();
  ASSERT_TRUE(names.ok());
  // Directory order is not fixed, so the names are sorted before comparing.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "c"}));
  for (const char* bad : {"../x", "x/y", "..", ""}) {
    EXPECT_EQ((*f)->Stat(bad).error().kind(), ErrorKind::kInvalidArgument) << bad;
  }
}

TEST_F(SecureFolderTest, LinksAreNeverFollowed) {
  Sh("mkdir -m 700 '" + base_ + "/real' && ln -s '" + base_ + "/real' '" + dir_ + "'");
  // The link's target is a root-owned 0700 folder, so the link itself is the only ground for
  // refusal.
  EXPECT_EQ(SystemFolders().OpenSecure(dir_).error().kind(), ErrorKind::kIsLink);
  Sh("rm '" + dir_ + "'");
  auto f = SystemFolders().OpenSecure(dir_);
  ASSERT_TRUE(f.ok());
  Sh("echo secret > '" + base_ + "/outside' && ln -s '" + base_ + "/outside' '" + dir_ +
     "/network.json'");
  EXPECT_EQ((*f)->OpenRead("network.json").error().kind(), ErrorKind::kIsLink);
  // The target is a regular file, so false here shows that Stat describes the link and not what it
  // points to.
  EXPECT_FALSE((*f)->Stat("network.json")->regular());
  EXPECT_EQ((*f)->CreateExclusive("network.json", "x").kind(), ErrorKind::kExists);
  Sh("mkfifo '" + dir_ + "/fifo'");
  // A plain blocking open of a fifo for reading waits for a writer, and none ever comes here.
  auto fifo = (*f)->OpenRead("fifo");  // must not block
  ASSERT_TRUE(fifo.ok());
  EXPECT_FALSE((*fifo)->Status()->regular());
}

TEST_F(SecureFolderTest, TrustRule) {
  // In the extended ACL case chmod runs last, so the mode reads 0700 again while the entry for
  // 65534 remains: a check of mode bits alone would miss it.
  struct Case {
    const char* what;
    std::string setup;
    Trust want;
  } cases[] = {
      {"owner nobody", "chown 65534 '" + dir_ + "'", Trust::kOwnerNotPrivileged},
      {"group-writable", "chmod 770 '" + dir_ + "'", Trust::kUntrustedAcl},
      {"other-readable", "chmod 704 '" + dir_ + "'", Trust::kUntrustedAcl},
      {"extended ACL", "setfacl -m u:65534:rwx '" + dir_ + "' && chmod 700 '" + dir_ + "'",
       Trust::kUntrustedAcl},
      {"default ACL", "setfacl -d -m u:65534:rwx '" + dir_ + "'", Trust::kUntrustedAcl},
  };
  for (const Case& c : cases) {
    // Each case starts from a new root-owned 0700 folder, so its setup is the only thing that can
    // cost it the trust.
    Sh("rm -rf '" + dir_ + "' && mkdir -m 700 '" + dir_ + "'");
    Sh(c.setup);
    auto f = SystemFolders().OpenSecure(dir_);
    // An untrusted folder still opens; the verdict comes from trust(), which callers have to look
    // at.
    ASSERT_TRUE(f.ok()) << c.what;
    EXPECT_EQ((*f)->trust(), c.want) << c.what;
  }
  // A file is held to the same rule.
  Sh("rm -rf '" + dir_ + "'");
  auto f = SystemFolders().OpenSecure(dir_);
  ASSERT_TRUE(f.ok());
  Sh("echo x > '" + dir_ + "/n' && chown 65534 '" + dir_ + "/n'");
  EXPECT_EQ(*(*(*f)->OpenRead("n"))->CheckTrust(), Trust::kOwnerNotPrivileged);
}

TEST_F(SecureFolderTest, ReplaceMovesTheOldFolderAside) {
  Sh("mkdir -m 777 '" + dir_ + "' && echo planted > '" + dir_ + "/network.json'");
  const std::string aside = dir_ + ".untrusted-1";
  ASSERT_TRUE(SystemFolders().ReplaceSecure(dir_, aside).ok());
  auto f = SystemFolders().OpenSecure(dir_);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ((*f)->trust(), Trust::kTrusted);
  EXPECT_EQ((*f)->Stat("network.json").error().kind(), ErrorKind::kNotFound);
  struct stat st {};
  // The old folder was moved with its contents, not deleted.
  EXPECT_EQ(::stat((aside + "/network.json").c_str(), &st), 0);
  // The aside name is never overwritten.
  Sh("mkdir '" + dir_ + "/keep'");
  // The aside folder from the first replacement still exists, so this one must fail and leave dir_
  // with its "keep" entry in place.
  EXPECT_FALSE(SystemFolders().ReplaceSecure(dir_, aside).ok());
  EXPECT_EQ(::stat((dir_ + "/keep").c_str(), &st), 0);
}

// Uses no fixture, so it runs without root too.
TEST(SecureFolders, RelativePathIsRefused) {
  EXPECT_EQ(SystemFolders().OpenSecure("relative/dir").error().kind(), ErrorKind::kInvalidArgument);
}

}  // namespace
}  // namespace korvix::platform
