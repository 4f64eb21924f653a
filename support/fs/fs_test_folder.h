// A fresh folder per test, removed afterwards; shared by the fs test files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "support/fs/fs.h"

namespace korvix::fs::testing_support {

// Fixture base: SetUp creates root_ under the system's temporary folder and TearDown deletes it
// with its content. The clock value and a counter shared by all tests in the process keep the
// folder names apart.
class TempFolderTest : public testing::Test {
 protected:
  explicit TempFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    static std::atomic<int> n{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root_ = (std::filesystem::temp_directory_path() /
             (prefix_ + std::to_string(stamp) + "-" + std::to_string(n++)))
                .string();
    ASSERT_TRUE(MkdirAll(root_, 0700).ok());
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed cleanup does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string P(std::string_view name) const { return Join(root_, name); }
  std::string root_;

 private:
  std::string prefix_;
};

}  // namespace korvix::fs::testing_support
