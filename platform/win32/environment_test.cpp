/*
 * Checks that EnvironmentValue turns wide values into UTF-8 at lengths above and below its first
 * buffer, and gives an empty string for a removed variable.
 */
#include "korvix/platform/environment.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace korvix::platform {
namespace {

TEST(Environment, Utf16ValuesOfAnyLengthOrEmptyWhenUnset) {
  // Outside the ANSI code page, and longer than the first buffer.
  const std::wstring value = L"v\u00e4rde-\u65e5\u672c-" + std::wstring(200, L'x');
  // The same text in UTF-8: U+00E4 takes two bytes, the two other characters three each.
  std::string expected = "v\xC3\xA4rde-\xE6\x97\xA5\xE6\x9C\xAC-" + std::string(200, 'x');
  ASSERT_TRUE(::SetEnvironmentVariableW(L"KORVIX_ENVIRONMENT_TEST", value.c_str()));
  EXPECT_EQ(EnvironmentValue("KORVIX_ENVIRONMENT_TEST"), expected);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"KORVIX_ENVIRONMENT_TEST", L"x"));
  EXPECT_EQ(EnvironmentValue("KORVIX_ENVIRONMENT_TEST"), "x");
  // A null value removes the variable.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"KORVIX_ENVIRONMENT_TEST", nullptr));
  EXPECT_EQ(EnvironmentValue("KORVIX_ENVIRONMENT_TEST"), "");
}

}  // namespace
}  // namespace korvix::platform
