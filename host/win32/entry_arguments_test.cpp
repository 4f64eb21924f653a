/*
 * Feeds literal command lines to EntryArgumentsOf and long or empty texts to ToUtf8, without
 * starting a process.
 */
#include "host/win32/entry_arguments.h"

#include <gtest/gtest.h>

namespace korvix::host {
namespace {

TEST(EntryArguments, SplitBySystemRulesWithoutTheProgramAndInUtf8) {
  struct Case {
    const wchar_t* command_line;
    std::vector<std::string> want;
  };
  // The cases cover no arguments, a quoted program path with spaces, characters of two, three and
  // four UTF-8 bytes, an escaped quote, and an empty argument that must keep its place.
  const Case cases[] = {
      {L"Korvix.exe", {}},
      {L"\"C:\\Program Files\\Korvix\\Korvix.exe\" --trace \"two words\"",
       {"--trace", "two words"}},
      {L"Korvix.exe caf\u00e9 \u4e2d\u6587 \U0001F600",
       {"caf\u00e9", "\u4e2d\u6587", "\U0001F600"}},
      {L"Korvix.exe a\\\"b \"\"", {"a\"b", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryArgumentsOf(c.command_line), c.want);

  // An unpaired surrogate cannot be converted: that argument becomes empty, the others stay.
  const wchar_t broken[] = {L'K', L' ', L'a', 0xD800, L'b', L' ', L'c', 0};
  EXPECT_EQ(EntryArgumentsOf(broken), (std::vector<std::string>{"", "c"}));
}

TEST(EntryArguments, ToUtf8ReadsAtMost32767Units) {
  EXPECT_EQ(ToUtf8(nullptr), "");
  EXPECT_EQ(ToUtf8(L""), "");
  // The letters are ASCII, so one unit gives one byte and the size shows exactly where reading
  // stopped.
  std::wstring long_text(40000, L'x');
  EXPECT_EQ(ToUtf8(long_text.c_str()).size(), 32767u);
}

}  // namespace
}  // namespace korvix::host
