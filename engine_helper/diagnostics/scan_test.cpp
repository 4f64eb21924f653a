#include "engine_helper/diagnostics/scan.h"

#include <gtest/gtest.h>

namespace korvix::diagnostics::scan {
namespace {

TEST(ScanUrls, FindsEachUrlLikeACaseInsensitivePatternWould) {
  auto mark = [](std::string_view url) {
    std::string out = "<";
    out.append(url);
    out += '>';
    return out;
  };
  struct Case {
    std::string in, want;
  } cases[] = {
      {"go VLESS://u@h:1 now", "go <VLESS://u@h:1> now"},
      {"1abc://x", "1<abc://x>"},      // the match starts at the first letter
      {"+.-://x", "+.-://x"},          // no letter, no URL
      {"a:// b://c", "a:// <b://c>"},  // an empty body is no URL
      {"'h://x'\"y://z\"<q://w>", "'<h://x>'\"<y://z>\"<<q://w>>"},
      {"a://b://c d", "<a://b://c> d"},
      {"\xE2\x84\xAA"
       "ey://x",
       "<\xE2\x84\xAA"
       "ey://x>"},  // KELVIN SIGN is a letter here
      {"x\tws://h\fy", "x\t<ws://h>\fy"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceUrls(c.in, mark), c.want) << c.in;
}

TEST(ScanKeyValues, KeysAnywhereAndTheRestOfTheLine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"x-token=1", "x-[redacted-secret]"},
      {"echConfigList: AAA", "[redacted-secret]"},
      {"PrivateKey = k\nnext", "[redacted-secret]\nnext"},
      {"uuid=abc", "uu[redacted-secret]"},
      {"sid  \n= v", "[redacted-secret]"},  // white space may hold a line break before "="
      {"secret= ", "[redacted-secret]"},    // a blank alone is a value
      {"secret=\n", "secret=\n"},           // nothing on the line: no value
      {"passwd", "passwd"},
      {"to\xE2\x84\xAA"
       "en:v",
       "[redacted-secret]"},
      {"valid result", "valid result"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceKeyValues(c.in, "[redacted-secret]"), c.want) << c.in;
}

TEST(ScanUuids, AnywhereEvenInsideLongerHexRuns) {
  EXPECT_EQ(ReplaceUuids("aab831381d-6324-4d53-ad4f-8cda48b30811ff", "#"), "aa#ff");
  EXPECT_EQ(ReplaceUuids("b831381d-6324-4d53-ad4f-8cda48b3081", "#"),
            "b831381d-6324-4d53-ad4f-8cda48b3081");
  EXPECT_EQ(ReplaceUuids("g831381d-6324-4d53-ad4f-8cda48b30811", "#"),
            "g831381d-6324-4d53-ad4f-8cda48b30811");
}

TEST(ScanUtf8, EachInvalidRunBecomesOneReplacement) {
  EXPECT_EQ(ToValidUtf8("a\xff\xfe"
                        "b\xed\xa0\x80"
                        "c\xf0\x9f\x98\x80\xc3",
                        "?"),
            "a?b?c\xf0\x9f\x98\x80?");
  EXPECT_EQ(ToValidUtf8("\xe0\x80\xaf", "?"), "?");  // overlong form
}

}  // namespace
}  // namespace korvix::diagnostics::scan
