// The per-user folder an elevated helper claims for the desktop user, as root (another user's
// folder and the hand-over need root; the test skips elsewhere).
#include "korvix/platform/invoking_user.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace korvix::platform {
namespace {

struct Owner {
  uid_t uid;
  mode_t mode;
};
Owner OwnerOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {st.st_uid, st.st_mode & 07777};
}

TEST(ClaimUserFolder, ForTheInvokingUserOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  char tmpl[] = "/tmp/korvix-claim-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string base = tmpl;
  constexpr uid_t kUser = 65534, kOther = 65533;

  // Root on its own: made, 0700, root's; a looser folder of its own is tightened.
  ::unsetenv("PKEXEC_UID");
  const std::string mine = base + "/a/korvix-xrayengine";
  EXPECT_TRUE(ClaimUserFolder(mine).ok());
  EXPECT_EQ(OwnerOf(mine).uid, 0u);
  EXPECT_EQ(OwnerOf(mine).mode, 0700u);
  ::chmod(mine.c_str(), 0777);
  EXPECT_TRUE(ClaimUserFolder(mine).ok());
  EXPECT_EQ(OwnerOf(mine).mode, 0700u);

  // Under pkexec: root's folder and a new one become the invoking user's; that user's own stays.
  ::setenv("PKEXEC_UID", std::to_string(kUser).c_str(), 1);
  EXPECT_TRUE(ClaimUserFolder(mine).ok());
  EXPECT_EQ(OwnerOf(mine).uid, kUser);
  // The folders root makes on the way stay root's and let the user through, whatever the umask.
  const std::string fresh = base + "/b/1/korvix-xrayengine";
  const mode_t umask_before = ::umask(077);
  EXPECT_TRUE(ClaimUserFolder(fresh).ok());
  ::umask(umask_before);
  EXPECT_EQ(OwnerOf(fresh).uid, kUser);
  EXPECT_EQ(OwnerOf(fresh).mode, 0700u);
  for (const std::string& parent : {base + "/b", base + "/b/1"}) {
    EXPECT_EQ(OwnerOf(parent).uid, 0u) << parent;
    EXPECT_EQ(OwnerOf(parent).mode, 0755u) << parent;
  }

  // Another user's folder, and a link, are refused and left as they are.
  const std::string taken = base + "/c";
  std::filesystem::create_directory(taken);
  ASSERT_EQ(::chown(taken.c_str(), kOther, kOther), 0);
  ::chmod(taken.c_str(), 0777);
  Error e = ClaimUserFolder(taken);
  EXPECT_EQ(e.kind(), ErrorKind::kPermission);
  EXPECT_NE(e.message().find("belongs to user " + std::to_string(kOther)), std::string::npos)
      << e.message();
  EXPECT_EQ(OwnerOf(taken).uid, kOther);
  EXPECT_EQ(OwnerOf(taken).mode, 0777u);
  const std::string link = base + "/d";
  std::filesystem::create_directory_symlink(fresh, link);
  EXPECT_FALSE(ClaimUserFolder(link).ok());
  ::setenv("PKEXEC_UID", "not-a-user", 1);
  EXPECT_FALSE(ClaimUserFolder(fresh).ok());

  ::unsetenv("PKEXEC_UID");
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace korvix::platform
