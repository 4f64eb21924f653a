/*
 * Checks the quoted form against literal expected texts, from plain words to invalid bytes and the
 * highest code point. The table goes through the returning function, and the final lines check
 * that the appending one keeps what the buffer already holds.
 */
#include "support/quote/quote.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvix::quote {
namespace {

TEST(Quote, MatchesGoStrconvQuote) {
  struct Case {
    std::string in, want;
  };
  // The row of control characters passes its length, as its first byte is NUL and would end a C
  // string. The 0xff row is split in two literals because "\xffb" would be read as one longer hex
  // escape.
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"status", R"("status")"},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},  // DEL
      {"a\xff"
       "b\xc3",
       R"("a\xffb\xc3")"},                    // invalid UTF-8, byte by byte
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate
      {"\xc2\xa0", R"("\u00a0")"},            // NO-BREAK SPACE
      {"\xc2\x85", R"("\u0085")"},
      {"\xe2\x80\x8b\xef\xbb\xbf", R"("\u200b\ufeff")"},  // format characters
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xe3\x80\x80", R"("\u3000")"},          // IDEOGRAPHIC SPACE
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // U+10FFFF
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use plane
      {"h\xc3\xa9llo \xe4\xb8\xad \xf0\x9f\x98\x80",
       "\"h\xc3\xa9llo \xe4\xb8\xad \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      {"e\xcc\x81", "\"e\xcc\x81\""},        // combining mark
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << testing::PrintToString(c.in);
  }
  // Starts from a filled buffer, so overwriting it instead of appending would fail here.
  std::string out = "forbidden command ";
  AppendQuote(out, "uninstall_self");
  EXPECT_EQ(out, "forbidden command \"uninstall_self\"");
}

}  // namespace
}  // namespace korvix::quote
