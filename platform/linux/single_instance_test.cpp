#include "korvix/platform/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>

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

TEST_F(SingleInstanceTest, SecondStartShowsTheFirst) {
  auto first = NewSystemSingleInstance(nullptr);
  ASSERT_EQ(first->Acquire(), InstanceGuard::kOwned);
  std::atomic<int> shown{0};
  first->ServeShowRequests([&] { ++shown; });

  auto second = NewSystemSingleInstance(nullptr);
  EXPECT_EQ(second->Acquire(), InstanceGuard::kAnotherInstance);
  EXPECT_TRUE(second->ShowRunningInstance());
  EXPECT_EQ(shown.load(), 1);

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

}  // namespace
}  // namespace korvix::platform
