/*
 * Checks the folder lookups against the real environment and shell, and path joining on plain
 * strings. Variables are changed in the test process itself, inside blocks, so that each former
 * value is back before the next block starts.
 */
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "korvix/platform/known_folders.h"

namespace korvix::platform {
namespace {

class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buf[32768];
    DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
    // A result of 0 counts as not set, so the destructor then removes the variable instead of
    // restoring a text.
    had_ = n > 0 && n < 32768;
    if (had_) old_.assign(buf, n);
    ::SetEnvironmentVariableW(name, value);
  }
  ~ScopedEnv() { ::SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr); }

 private:
  std::wstring name_, old_;
  bool had_ = false;
};

TEST(Win32KnownFolders, EnvironmentAndShellFolders) {
  const KnownFolders& f = SystemKnownFolders();
  const std::string roaming = f.RoamingAppData();
  ASSERT_FALSE(roaming.empty());
  {
    ScopedEnv env(L"APPDATA", L"C:\\elsewhere\\\u00e9");
    // U+00E9 must come back as its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(f.UserAppData(), "C:\\elsewhere\\\xc3\xa9");
    // The roaming folder comes from the shell, so a changed variable does not move it.
    EXPECT_EQ(f.RoamingAppData(), roaming);
  }
  {
    ScopedEnv env(L"APPDATA", nullptr);
    EXPECT_EQ(f.UserAppData(), "");
  }
  {
    ScopedEnv env(L"LOCALAPPDATA", L"D:\\local");
    EXPECT_EQ(f.LocalAppData(), "D:\\local");
  }
  EXPECT_FALSE(f.MachineData().empty());
  const std::string temp = f.TempDir();
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), '\\');
}

TEST(JoinPath, BackslashesOnWindows) {
  EXPECT_EQ(JoinPath("C:\\a", "b"), "C:\\a\\b");
  EXPECT_EQ(JoinPath("C:\\a\\", "b"), "C:\\a\\b");
  // A forward slash at the end already separates, so no backslash is added.
  EXPECT_EQ(JoinPath("C:/a/", "b"), "C:/a/b");
}

}  // namespace
}  // namespace korvix::platform
