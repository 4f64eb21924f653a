#include "korvix/platform/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_folder.h"

namespace korvix::platform {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.made().ok()) << temp_.made().message();
    dir_ = temp_.path();
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    // The guard's second lock lies in the state folder: never the real one.
    ::setenv("XDG_STATE_HOME", (dir_ + "/state-home").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("TMPDIR");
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

// What may sit at the guard's place instead of a folder of the user's own; each is refused, named
// with its kind and owner, and the guard goes to the user's state folder, where a second start
// still meets it. Entries of another user need root to make.
struct Planted {
  const char* kind;
  bool foreign;
  std::function<void(const std::string& at, const std::string& scratch)> make;
};

const std::vector<Planted>& PlantedEntries() {
  static const std::vector<Planted> all{
      {"link", false,
       [](const std::string& at, const std::string& scratch) {
         std::filesystem::create_directory(scratch + "/elsewhere");
         std::filesystem::create_directory_symlink(scratch + "/elsewhere", at);
       }},
      {"folder", false,
       [](const std::string& at, const std::string&) {
         std::filesystem::create_directory(at);
         ::chmod(at.c_str(), 0777);
       }},
      {"file", false, [](const std::string& at, const std::string&) { std::ofstream(at) << "x"; }},
      {"folder", true,
       [](const std::string& at, const std::string&) {
         std::filesystem::create_directory(at);
         ASSERT_EQ(::chown(at.c_str(), 65533, 65533), 0);
       }},
      {"file", true,
       [](const std::string& at, const std::string&) {
         std::ofstream(at) << "x";
         ASSERT_EQ(::chown(at.c_str(), 65533, 65533), 0);
       }},
      {"link", true,
       [](const std::string& at, const std::string&) {
         std::filesystem::create_symlink("/nonexistent", at);
         ASSERT_EQ(::lchown(at.c_str(), 65533, 65533), 0);
       }},
  };
  return all;
}

TEST_F(SingleInstanceTest, AnEntryThatIsNotTheUsersOwnFolderIsRefusedAndTheGuardMoves) {
  for (bool runtime : {true, false}) {
    for (const Planted& p : PlantedEntries()) {
      if (p.foreign && ::geteuid() != 0) continue;  // needs root to make another user's entry
      const std::string name =
          std::string(runtime ? "runtime " : "temp ") + (p.foreign ? "foreign " : "own ") + p.kind;
      SCOPED_TRACE(name);
      const std::string root =
          dir_ + "/" + std::to_string(&p - PlantedEntries().data()) + (runtime ? "r" : "t");
      const std::string base = root + "/base", state = root + "/state";
      std::filesystem::create_directories(base);
      const std::string at =
          runtime ? base + "/Korvix" : base + "/Korvix-" + std::to_string(::getuid());
      if (runtime) {
        ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
      } else {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv("TMPDIR", base.c_str(), 1);
      }
      ::setenv("XDG_STATE_HOME", state.c_str(), 1);
      p.make(at, root);

      std::atomic<int> shown{0};
      auto [first, second] = SecondShowsFirst(shown);
      const std::vector<GuardRefusal> refused = first->Refusals();
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0].path, at);
      EXPECT_EQ(refused[0].kind, p.kind);
      EXPECT_EQ(refused[0].owner, p.foreign ? 65533u : ::getuid());
      EXPECT_EQ(refused[0].guard, state + "/Korvix");
      struct stat st {};
      ASSERT_EQ(::stat((state + "/Korvix").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      struct stat planted {};
      ASSERT_EQ(::lstat(at.c_str(), &planted), 0);
      if (S_ISDIR(planted.st_mode)) {
        EXPECT_TRUE(std::filesystem::is_empty(at));  // nothing of ours went into it
      }
      // The planted entry taken away again: a later start still meets the first instance.
      std::filesystem::remove(at);
      auto third = NewSystemSingleInstance(nullptr);
      EXPECT_EQ(third->Acquire(), InstanceGuard::kAnotherInstance);
      EXPECT_TRUE(third->ShowRunningInstance());
      third->Release();
      first->Release();
    }
  }
}

// When the state folder cannot be had there is no guard, whatever the first place holds.
TEST_F(SingleInstanceTest, NoUsablePlaceMeansNoGuard) {
  const std::string tmp = dir_ + "/tmp", state = dir_ + "/state";
  std::filesystem::create_directories(tmp);
  std::filesystem::create_directories(state);
  std::ofstream(tmp + "/Korvix-" + std::to_string(::getuid())) << "x";
  std::ofstream(state + "/Korvix") << "x";
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  auto guard = NewSystemSingleInstance(nullptr);
  EXPECT_EQ(guard->Acquire(), InstanceGuard::kUnavailable);
  const std::vector<GuardRefusal> refused = guard->Refusals();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].guard, "");
  EXPECT_EQ(refused[1].path, state + "/Korvix");
}

}  // namespace
}  // namespace korvix::platform
