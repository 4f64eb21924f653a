#include "korvix/platform/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/temp_folder.h"

namespace korvix::platform {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.made().ok()) << temp_.made().message();
    dir_ = temp_.path();
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
  test_support::TempFolder temp_{"korvix-instance-"};
  std::string dir_;
};

// Under the present environment: a first instance holds the guard and serves, a second is told so
// and brings the first forward (counted in `shown`). Both are handed back.
std::pair<std::unique_ptr<SingleInstance>, std::unique_ptr<SingleInstance>> SecondShowsFirst(
    std::atomic<int>& shown) {
  auto first = NewSystemSingleInstance(nullptr);
  EXPECT_EQ(first->Acquire(), InstanceGuard::kOwned);
  first->ServeShowRequests([&shown] { ++shown; });
  auto second = NewSystemSingleInstance(nullptr);
  EXPECT_EQ(second->Acquire(), InstanceGuard::kAnotherInstance);
  EXPECT_TRUE(second->ShowRunningInstance());
  EXPECT_EQ(shown.load(), 1);
  return {std::move(first), std::move(second)};
}

TEST_F(SingleInstanceTest, SecondStartShowsTheFirst) {
  std::atomic<int> shown{0};
  auto [first, second] = SecondShowsFirst(shown);

  first->Release();
  EXPECT_FALSE(second->ShowRunningInstance());  // nobody serves any more
  EXPECT_EQ(second->Acquire(), InstanceGuard::kOwned);
}

TEST_F(SingleInstanceTest, ALinkedOrForeignFolderIsNoGuard) {
  std::filesystem::create_directory(dir_ + "/elsewhere");
  std::filesystem::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/Korvix");
  EXPECT_EQ(NewSystemSingleInstance(nullptr)->Acquire(), InstanceGuard::kUnavailable);
  std::filesystem::remove(dir_ + "/Korvix");
  std::filesystem::create_directory(dir_ + "/Korvix");
  ::chmod((dir_ + "/Korvix").c_str(), 0777);
  EXPECT_EQ(NewSystemSingleInstance(nullptr)->Acquire(), InstanceGuard::kUnavailable);
}

// Without a runtime folder the guard meets in the shared temporary folder; a folder another user
// made there under our name is refused and the guard still works, in a folder of the user's own.
TEST_F(SingleInstanceTest, ATakenTemporaryFolderIsReplacedByTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  const std::string tmp = dir_ + "/tmp", state = dir_ + "/state";
  std::filesystem::create_directory(tmp);
  const std::string taken = tmp + "/Korvix-" + std::to_string(::getuid());
  std::filesystem::create_directory(taken);
  ASSERT_EQ(::chown(taken.c_str(), 65533, 65533), 0);
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);

  std::atomic<int> shown{0};
  auto [first, second] = SecondShowsFirst(shown);
  struct stat st {};
  ASSERT_EQ(::stat((state + "/Korvix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(taken));  // nothing of ours went into it
  first->Release();
  ::unsetenv("TMPDIR");
  ::unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace korvix::platform
