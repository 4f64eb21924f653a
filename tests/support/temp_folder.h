// A fresh folder, removed again at the end; for tests that work on real files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "korvix/platform/folder.h"
#include "korvix/platform/known_folders.h"

namespace korvix::test_support {

// A folder of the system's temporary folder, named by `prefix`, the clock and a counter, made
// with mode 0700 and removed with everything in it when the object goes.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix) {
    static std::atomic<int> n{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = (std::filesystem::temp_directory_path() /
             (std::string(prefix) + std::to_string(stamp) + "-" + std::to_string(n++)))
                .string();
    made_ = platform::SystemFolders().MakeFolders(path_, 0700);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::filesystem::path fs_path() const { return std::filesystem::path(path_); }
  // `name` inside the folder.
  std::string P(std::string_view name) const { return platform::JoinPath(path_, name); }
  const Error& made() const { return made_; }

 private:
  std::string path_;
  Error made_;
};

// A test with its own TempFolder at root_.
class TempFolderTest : public ::testing::Test {
 protected:
  explicit TempFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
  void SetUp() override {
    folder_.emplace(prefix_);
    root_ = folder_->path();
    ASSERT_TRUE(folder_->made().ok()) << folder_->made().message();
  }
  void TearDown() override { folder_.reset(); }
  std::string P(std::string_view name) const { return folder_->P(name); }
  std::string root_;

 private:
  std::string prefix_;
  std::optional<TempFolder> folder_;
};

}  // namespace korvix::test_support
