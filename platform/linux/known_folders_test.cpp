/*
 * Checks the known folders by changing environment variables and comparing the paths that come
 * back, and checks how JoinPath places its separator. EnvGuard undoes the changes when a test
 * ends, so one test does not disturb the next. What is expected of /run/user is worked out at run
 * time, since those folders depend on the machine.
 */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "korvix/platform/known_folders.h"

namespace korvix::platform {
namespace {

// Sets or clears environment variables for one test and puts them back afterwards.
class EnvGuard {
 public:
  // A null value removes the variable, while "" leaves it set but empty.
  void Set(const char* name, const char* value) {
    Save(name);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    // Undone newest first: a variable set twice is saved twice, and only the older entry holds the
    // value from before the test. For APPDATA below, the second entry holds "/tmp/korvix-appdata".
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->had) {
        ::setenv(it->name.c_str(), it->value.c_str(), 1);
      } else {
        ::unsetenv(it->name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  void Save(const char* name) {
    const char* v = ::getenv(name);
    saved_.push_back({name, v ? v : "", v != nullptr});
  }
  std::vector<Saved> saved_;
};

TEST(LinuxKnownFolders, UserAppDataFollowsAppDataThenRunUser) {
  EnvGuard env;
  const KnownFolders& f = SystemKnownFolders();
  env.Set("APPDATA", "/tmp/korvix-appdata");
  EXPECT_EQ(f.UserAppData(), "/tmp/korvix-appdata");

  // An empty APPDATA counts as missing, so the lookup goes on to the runtime folder.
  env.Set("APPDATA", "");
  env.Set("PKEXEC_UID", nullptr);
  const std::string uid = std::to_string(::getuid());
  const std::string run = "/run/user/" + uid;
  struct stat st {};
  const bool has_run = ::stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // Without a runtime folder: one of this user's own, never the shared temporary folder.
  const std::string own = has_run ? run : "/run/korvix/" + uid;
  EXPECT_EQ(f.UserAppData(), own);
  env.Set("TMPDIR", "/var/tmp");
  EXPECT_EQ(f.UserAppData(), own);
  env.Set("TMPDIR", nullptr);

  // Under pkexec the folder is the invoking user's, whether or not it exists here.
  env.Set("PKEXEC_UID", "4242");
  const bool has_4242 = ::stat("/run/user/4242", &st) == 0;
  EXPECT_EQ(f.UserAppData(), has_4242 ? "/run/user/4242" : "/run/korvix/4242");
  // A value that does not parse falls back to the real user, so the first answer returns.
  env.Set("PKEXEC_UID", "not-a-number");
  EXPECT_EQ(f.UserAppData(), own);
}

TEST(LinuxKnownFolders, XdgFoldersAndFixedOnes) {
  EnvGuard env;
  const KnownFolders& f = SystemKnownFolders();
  env.Set("HOME", "/home/u");
  env.Set("XDG_STATE_HOME", nullptr);
  env.Set("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(f.LocalAppData(), "/home/u/.local/state");
  EXPECT_EQ(f.RoamingAppData(), "/home/u/.config");
  env.Set("XDG_STATE_HOME", "/xdg/state");
  // A relative XDG path is ignored in favour of HOME.
  env.Set("XDG_CONFIG_HOME", "relative/ignored");
  EXPECT_EQ(f.LocalAppData(), "/xdg/state");
  EXPECT_EQ(f.RoamingAppData(), "/home/u/.config");
  EXPECT_EQ(f.MachineData(), "/var/lib/korvix");
  env.Set("TMPDIR", nullptr);
  EXPECT_EQ(f.TempDir(), "/tmp");
  env.Set("TMPDIR", "/var/tmp");
  EXPECT_EQ(f.TempDir(), "/var/tmp");
}

// Slashes on both sides become one, and an empty first part adds none, so "b" stays relative.
TEST(JoinPath, OneSeparator) {
  EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(JoinPath("/", "b"), "/b");
}

}  // namespace
}  // namespace korvix::platform
