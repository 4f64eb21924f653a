#include "support/text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvix::text {
namespace {

TEST(Utf8, DecodeRuneTable) {
  struct Case {
    std::string in;
    char32_t rune;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xEF\xBF\xBD", 0xFFFD, 3},          // a real U+FFFD is three bytes
      {"\xC0\x80", kRuneError, 1},          // overlong NUL
      {"\xE0\x80\x80", kRuneError, 1},      // overlong
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate U+D800
      {"\xF4\x90\x80\x80", kRuneError, 1},  // above U+10FFFF
      {"\xE2\x82", kRuneError, 1},          // truncated
      {"\x80", kRuneError, 1},              // lone continuation byte
      {"\xFF", kRuneError, 1},
  };
  for (const Case& c : cases) {
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
  }
}

TEST(Utf8, DecodeLastRuneAndCount) {
  EXPECT_EQ(DecodeLastRune("a\xE2\x82\xAC").rune, 0x20ACu);
  EXPECT_EQ(DecodeLastRune("a\xE2\x82\xAC").size, 3u);
  EXPECT_EQ(DecodeLastRune("\xE2\x82").size, 1u);  // truncated tail is one bad byte
  EXPECT_EQ(DecodeLastRune("\xE2\x82").rune, kRuneError);
  EXPECT_EQ(RuneCount("a\xC3\xA9\xFF"), 3u);
}

TEST(Utf8, ValidityAndPerByteReplacement) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("h\xC3\xA9llo \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("ok\xFF"));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));
  // Every invalid byte gets its own U+FFFD.
  EXPECT_EQ(ToValidUtf8("a\xFF\xFE"
                        "b"),
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(ToValidUtf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUtf8("\xC3\xA9"), "\xC3\xA9");

  std::string out;
  AppendRune(out, 0x1F600);
  AppendRune(out, 0xD800);    // surrogate
  AppendRune(out, 0x110000);  // beyond the range
  EXPECT_EQ(out, "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(RuneLen(0xD800), 3u);
}

TEST(Utf16, Conversions) {
  const std::string utf8 = "h\xC3\xA9llo \xF0\x9F\x98\x80";
  const std::u16string utf16 = u"h\u00e9llo \U0001F600";
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(WideToUtf8(Utf8ToWide(utf8)), utf8);
  EXPECT_EQ(Utf8ToWide(utf8), L"h\u00e9llo \U0001F600");

  // Invalid UTF-8 gives the empty text, or nothing from the Try form.
  EXPECT_EQ(Utf8ToUtf16("bad\xFF"), u"");
  EXPECT_FALSE(TryUtf8ToUtf16("bad\xFF").has_value());
  EXPECT_EQ(Utf8ToWide("bad\xC0\x80"), L"");
  EXPECT_FALSE(TryUtf8ToWide("bad\xC0\x80").has_value());
  ASSERT_TRUE(TryUtf8ToUtf16("").has_value());

  // Unpaired surrogates become U+FFFD; the Try form reports them.
  const std::u16string lone = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
  EXPECT_EQ(Utf16ToUtf8(lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  EXPECT_FALSE(TryUtf16ToUtf8(lone).has_value());
  const std::u16string reversed = {char16_t(0xDC00), char16_t(0xD800)};
  EXPECT_EQ(Utf16ToUtf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Categories, LettersAndNumbersOfAnyScript) {
  for (char32_t r : {U'a', U'Z', U'\u00E9', U'\u4E2D', U'\u0416', U'\u3042'}) {
    EXPECT_TRUE(IsLetter(r)) << static_cast<uint32_t>(r);
  }
  for (char32_t r : {U'0', U'\u0663', U'\uFF15'}) EXPECT_TRUE(IsNumber(r)) << uint32_t(r);
  for (char32_t r : {U'_', U' ', U'\uFF0C', U'\u3002', U'-', U'\U0001F600'}) {
    EXPECT_FALSE(IsLetter(r) || IsNumber(r)) << static_cast<uint32_t>(r);
  }
}

TEST(Space, TrimAsciiKeepsWhatItIsNotTold) {
  struct Case {
    std::string_view in, chars, want;
  };
  const Case cases[] = {
      {" \t\n\v\f\ra b\r\n", kAsciiSpace, "a b"},
      {" \t\r\n", kAsciiSpace, ""},
      {"\xC2\xA0x\xC2\xA0", kAsciiSpace, "\xC2\xA0x\xC2\xA0"},  // no-break space is not ASCII
      {"\t v \n", " \t", "v \n"},                               // HTTP's blanks leave the line feed
      {"", " ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimAscii(c.in, c.chars), c.want) << testing::PrintToString(std::string(c.in));
  }
}

TEST(Space, TrimSpaceUnicode) {
  // Each of these is white space on both sides of "x".
  const std::vector<std::string> spaces = {" ",
                                           "\t",
                                           "\n",
                                           "\v",
                                           "\f",
                                           "\r",
                                           "\xC2\x85",
                                           "\xC2\xA0",
                                           "\xE1\x9A\x80",
                                           "\xE2\x80\x80",
                                           "\xE2\x80\x8A",
                                           "\xE2\x80\xA8",
                                           "\xE2\x80\xA9",
                                           "\xE2\x80\xAF",
                                           "\xE2\x81\x9F",
                                           "\xE3\x80\x80"};
  for (const std::string& sp : spaces) {
    EXPECT_EQ(TrimSpace(sp + sp + "x" + sp), "x") << testing::PrintToString(sp);
  }
  // U+200B ZERO WIDTH SPACE and U+FEFF are not white space; neither is an invalid byte.
  EXPECT_EQ(TrimSpace(" \xE2\x80\x8Bx\xE2\x80\x8B "), "\xE2\x80\x8Bx\xE2\x80\x8B");
  EXPECT_EQ(TrimSpace("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
  EXPECT_EQ(TrimSpace(" \xFF "), "\xFF");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace(" a b "), "a b");
  EXPECT_FALSE(IsSpace(0x200B));
  EXPECT_FALSE(IsSpace(0x1C));  // Go does not count the ASCII separators
}

TEST(Case, RuneMappings) {
  struct Case {
    char32_t in, lower, upper;
  };
  const std::vector<Case> cases = {
      {'A', 'a', 'A'},
      {'z', 'z', 'Z'},
      {'1', '1', '1'},
      {0xC9, 0xE9, 0xC9},
      {0x130, 'i', 0x130},  // dotted capital I lowers to ASCII i
      {0x212A, 'k', 0x212A},
      {0x17F, 0x17F, 'S'},  // Kelvin sign, long s
      {0xDF, 0xDF, 0xDF},
      {0x1C5, 0x1C6, 0x1C4},  // sharp s has no simple upper form
      {0x10400, 0x10428, 0x10400},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToLower(c.in), c.lower) << std::hex << uint32_t(c.in);
    EXPECT_EQ(ToUpper(c.in), c.upper) << std::hex << uint32_t(c.in);
  }
  EXPECT_EQ(ToLower("STATUS \xC3\x89T\xC3\x89\xFF"), "status \xC3\xA9t\xC3\xA9\xEF\xBF\xBD");
  EXPECT_EQ(ToUpper("stra\xC3\x9F"
                    "e"),
            "STRA\xC3\x9F"
            "E");
  EXPECT_EQ(AsciiToLower("\xC3\x89"
                         "Ab"),
            "\xC3\x89"
            "ab");
}

TEST(Case, SimpleFoldOrbits) {
  // Orbits wrap around to the smallest member.
  const std::vector<std::vector<char32_t>> orbits = {
      {'K', 'k', 0x212A}, {'S', 's', 0x17F}, {'A', 'a'}, {0xB5, 0x39C, 0x3BC},
      {0xDF, 0x1E9E},     {0x130},           {'1'},
  };
  for (const auto& orbit : orbits) {
    for (std::size_t i = 0; i < orbit.size(); ++i) {
      EXPECT_EQ(SimpleFold(orbit[i]), orbit[(i + 1) % orbit.size()])
          << std::hex << uint32_t(orbit[i]);
    }
  }
  EXPECT_EQ(SimpleFold(0x110000), 0x110000u);
}

TEST(Case, EqualFoldTable) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"cmd", "CMD", true},
      {"Go", "gO", true},
      {"k", "\xE2\x84\xAA", true},  // Kelvin sign
      {"KELVIN",
       "\xE2\x84\xAA"
       "elvin",
       true},
      {"s", "\xC5\xBF", true},             // long s
      {"\xC3\x9F", "\xE1\xBA\x9E", true},  // sharp s and capital sharp s
      {"\xCE\xBC", "\xC2\xB5", true},      // mu and micro sign
      {"i", "\xC4\xB0", false},            // dotted capital I is in no orbit with i
      {"cmd", "cmdx", false},
      {"cmdx", "cmd", false},
      {"a", "b", false},
      {"", "", true},
      {"@", "`", false},       // differ by 0x20 but are not letters
      {"\xFF", "\xFE", true},  // both decode as U+FFFD
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
  }
}

TEST(Case, EqualFoldAsciiFoldsOnlyAsciiLetters) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"Data", "data", true},
      {"KORVIX.EXE", "korvix.exe", true},
      {"", "", true},
      {"data", "datas", false},
      {"k", "\xE2\x84\xAA", false},     // the Kelvin sign is not ASCII
      {"\xC3\x89", "\xC3\xA9", false},  // nor are accented letters
      {"@", "`", false},                // differ by 0x20 but are not letters
      {"[", "{", false},
      {"\xFF", "\xFE", false},  // bytes compare as they are
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFoldAscii(c.a, c.b), c.equal)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
  }
  EXPECT_EQ(AsciiToLower("A-Z\xC3\x89z"), "a-z\xC3\x89z");
  static_assert(AsciiToLower('Q') == 'q' && AsciiToLower('@') == '@' && AsciiToLower('[') == '[');
}

TEST(Case, ContainsFoldAscii) {
  struct Case {
    std::string haystack, needle;
    bool found;
  };
  const std::vector<Case> cases = {
      {"text/html; Charset=UTF-8", "charset=", true},
      {"WinTun Userspace Tunnel", "wintun", true},
      {"abc", "ABC", true},
      {"abc", "bc", true},  // at the very end
      {"abc", "abcd", false},
      {"abc", "", true},
      {"", "", true},
      {"ÃtÃ©", "Ã©T", false},  // only ASCII letters fold
      {"a@b", "A`B", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ContainsFoldAscii(c.haystack, c.needle), c.found)
        << testing::PrintToString(c.haystack) << " / " << testing::PrintToString(c.needle);
  }
}

// The bytes at each end of the ranges and their neighbours, and bytes above 0x7F whose low seven
// bits are letters or digits (a signed char must not wrap into a range).
TEST(Case, AsciiByteClassesAndHexValues) {
  struct Case {
    unsigned char b;
    bool upper, lower, digit;
    int hex;
    char to_upper, to_lower;
  };
  const std::vector<Case> cases = {
      {'/', false, false, false, -1, '/', '/'},
      {'0', false, false, true, 0, '0', '0'},
      {'9', false, false, true, 9, '9', '9'},
      {':', false, false, false, -1, ':', ':'},
      {'@', false, false, false, -1, '@', '@'},
      {'A', true, false, false, 10, 'A', 'a'},
      {'F', true, false, false, 15, 'F', 'f'},
      {'G', true, false, false, -1, 'G', 'g'},
      {'Z', true, false, false, -1, 'Z', 'z'},
      {'[', false, false, false, -1, '[', '['},
      {'`', false, false, false, -1, '`', '`'},
      {'a', false, true, false, 10, 'A', 'a'},
      {'f', false, true, false, 15, 'F', 'f'},
      {'g', false, true, false, -1, 'G', 'g'},
      {'z', false, true, false, -1, 'Z', 'z'},
      {'{', false, false, false, -1, '{', '{'},
      {0x00, false, false, false, -1, '\0', '\0'},
      {0xB0, false, false, false, -1, '\xB0', '\xB0'},
      {0xC1, false, false, false, -1, '\xC1', '\xC1'},
      {0xE1, false, false, false, -1, '\xE1', '\xE1'},
      {0xFF, false, false, false, -1, '\xFF', '\xFF'},
  };
  for (const Case& c : cases) {
    const char ch = static_cast<char>(c.b);
    EXPECT_EQ(IsAsciiUpper(ch), c.upper) << int(c.b);
    EXPECT_EQ(IsAsciiLower(ch), c.lower) << int(c.b);
    EXPECT_EQ(IsAsciiAlpha(ch), c.upper || c.lower) << int(c.b);
    EXPECT_EQ(IsAsciiDigit(ch), c.digit) << int(c.b);
    EXPECT_EQ(IsAsciiAlnum(ch), c.upper || c.lower || c.digit) << int(c.b);
    EXPECT_EQ(HexValue(ch), c.hex) << int(c.b);
    EXPECT_EQ(IsHexDigit(ch), c.hex >= 0) << int(c.b);
    EXPECT_EQ(AsciiToUpper(ch), c.to_upper) << int(c.b);
    EXPECT_EQ(AsciiToLower(ch), c.to_lower) << int(c.b);
  }
  static_assert(HexValue('f') == 15 && HexValue('F') == 15 && HexValue('g') == -1);
  const unsigned char bytes[] = {0x00, 0x0f, 0x10, 0x9a, 0xff};
  EXPECT_EQ(LowerHex(bytes, sizeof bytes), "000f109aff");
  EXPECT_EQ(LowerHex(bytes, 0), "");
  EXPECT_EQ(AsciiToUpper("stra\xC3\x9F"
                         "e-1"),
            "STRA\xC3\x9F"
            "E-1");
}

TEST(Print, IsPrintTable) {
  struct Case {
    char32_t r;
    bool print;
  };
  const std::vector<Case> cases = {
      {' ', true},     {'~', true},       {'\t', false},   {0x7F, false},   {0x85, false},
      {0xA0, false},   {0xAD, false},     {0xE9, true},    {0x2028, false}, {0x3000, false},
      {0x200B, false}, {0xFEFF, false},   {0xFFFD, true},  {0x4E2D, true},  {0x1F600, true},
      {0xE000, false}, {0x10FFFF, false}, {0x0378, false},  // private use, noncharacter, unassigned
      {0x0301, true},                                       // combining mark
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPrint(c.r), c.print) << std::hex << uint32_t(c.r);
  }
}

}  // namespace
}  // namespace korvix::text
