/*
 * Checks the path functions under both sets of rules on any system, since the rules are passed in
 * and no file is touched. The tables run each input through cleaning or trimming, and single
 * checks cover comparing, splitting and joining.
 */
#include "korvix/platform/host_paths.h"

#include <gtest/gtest.h>

namespace korvix::platform {
namespace {

TEST(HostPaths, CleanAndCompare) {
  struct Case {
    const char* in;
    bool windows;
    const char* want;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", true, "C:\\a\\c"},
      {"\\\\?\\C:\\a\\\\b", true, "C:\\a\\b"},
      {"C:/a/b/", true, "C:\\a\\b"},
      {"C:\\..\\a", true, "C:\\a"},
      {"\\\\server\\share\\.\\x", true, "\\\\server\\share\\x"},
      {"/a//b/./../c", false, "/a/c"},
      {"a/../../b", false, "../b"},
      {"\\\\?\\x", false, "\\\\?\\x"},  // the verbatim prefix means nothing on POSIX
      {"", false, "."},
  };
  // "C:\..\a" shows ".." stopping at the root, while the relative "a/../../b" keeps the one that
  // leads out.
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in, c.windows ? kWindowsPathRules : kPosixPathRules), c.want) << c.in;
  }
  // Equal only after the prefix is cut, "x\.." is resolved and case is ignored.
  EXPECT_TRUE(SamePath("\\\\?\\c:\\PROGRAM files\\x\\..\\Korvix.exe",
                       "C:\\Program Files\\Korvix.exe", kWindowsPathRules));
  EXPECT_FALSE(SamePath("/opt/Korvix", "/opt/korvix", kPosixPathRules));
  EXPECT_TRUE(SamePath("/opt/x/../Korvix", "/opt//Korvix", kPosixPathRules));
}

TEST(HostPaths, SplitAndJoin) {
  EXPECT_EQ(PathDir("C:\\a\\b.exe", kWindowsPathRules), "C:\\a");
  // The split leaves the separators as written and does not turn them into backslashes.
  EXPECT_EQ(PathDir("C:/a/b.exe", kWindowsPathRules), "C:/a");
  EXPECT_EQ(PathBase("C:\\a\\data", kWindowsPathRules), "data");
  EXPECT_EQ(PathDir("b.exe", kPosixPathRules), "");
  EXPECT_EQ(PathDir("a\\b", kPosixPathRules), "");  // a backslash is no separator on POSIX
  EXPECT_EQ(JoinPath("C:\\a\\", "b", kWindowsPathRules), "C:\\a\\b");
  EXPECT_EQ(JoinPath("C:\\a", "\\b", kWindowsPathRules), "C:\\a\\b");
  EXPECT_EQ(JoinPath("/a", "b", kPosixPathRules), "/a/b");
  EXPECT_EQ(JoinPath("", "b", kPosixPathRules), "b");
}

TEST(HostPaths, TrimFolderPathKeepsTheRoot) {
  struct Case {
    const char* in;
    const char* posix;
    const char* windows;
  };
  // "//" is longer than the POSIX root of 1 character, so one slash goes, but shorter than the
  // Windows root of 3, so it stays.
  const Case cases[] = {
      {"/a/b//", "/a/b", "/a/b"},
      {"/a/./.", "/a", "/a"},
      {"/", "/", "/"},
      {"//", "/", "//"},
      {"/.", "/.", "/."},
      {"C:\\", "C:\\", "C:\\"},
      {"C:\\\\", "C:\\\\", "C:\\"},
      {"C:\\a\\.\\", "C:\\a\\.\\", "C:\\a"},  // a backslash is no separator on POSIX
      {"C:/a/", "C:/a", "C:/a"},
      {"a\\.", "a\\.", "a\\."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimFolderPath(c.in, kPosixPathRules), c.posix) << c.in;
    EXPECT_EQ(TrimFolderPath(c.in, kWindowsPathRules), c.windows) << c.in;
  }
}

}  // namespace
}  // namespace korvix::platform
