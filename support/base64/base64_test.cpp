/*
 * Checks the four standard encodings against fixed tables and against each other's limits. The
 * first test compares encoder output with known text, then sends it back through Decode and
 * compares EncodedLen with the real length. The second checks where Std reports the first bad
 * byte. The third covers missing padding, the wrong alphabet and non-zero trailing bits.
 */
#include "support/base64/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvix::base64 {
namespace {

TEST(Base64, EncodeFourEncodings) {
  struct Case {
    std::string in, std, raw_std, url, raw_url;
  };
  // The last two inputs reach alphabet values 62 and 63, where the standard and URL forms differ:
  // FB FF BF splits into 62, 63, 62, 63.
  const std::vector<Case> cases = {
      {"", "", "", "", ""},
      {"f", "Zg==", "Zg", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v", "Zm9v"},
      {"\xFB\xFF\xBF", "+/+/", "+/+/", "-_-_", "-_-_"},
      {"\xFB\xFF", "+/8=", "+/8", "-_8=", "-_8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Std().Encode(c.in), c.std);
    EXPECT_EQ(RawStd().Encode(c.in), c.raw_std);
    EXPECT_EQ(Url().Encode(c.in), c.url);
    EXPECT_EQ(RawUrl().Encode(c.in), c.raw_url);
    for (const Encoding* e : {&Std(), &RawStd(), &Url(), &RawUrl()}) {
      Result<std::string> back = e->Decode(e->Encode(c.in));
      // Stops the test here on failure, because value() below needs a successful result.
      ASSERT_TRUE(back.ok()) << back.error().message();
      EXPECT_EQ(back.value(), c.in);
      EXPECT_EQ(e->EncodedLen(c.in.size()), e->Encode(c.in).size());
    }
  }
}

// Offsets of the first bad byte, as Go reports them (-1: decodes).
TEST(Base64, StdDecodeErrorOffsets) {
  struct Case {
    std::string in;
    long long offset;
  };
  // Offsets count skipped line breaks too. An incomplete final group is reported at its start
  // ("AAAAAA" gives 4), missing padding at the end of the text ("AA=" gives 3), and surplus
  // padding at the first extra '=' ("YWJjZA=====" gives 8).
  const std::vector<Case> cases = {
      {"", -1},
      {"\n", -1},
      {"AAA=\n", -1},
      {"AAAA\n", -1},
      {"!!!!", 0},
      {"====", 0},
      {"x===", 1},
      {"=AAA", 0},
      {"A=AA", 1},
      {"AA=A", 2},
      {"AA==A", 4},
      {"AAA=AAAA", 4},
      {"AAAAA", 4},
      {"AAAAAA", 4},
      {"A=", 1},
      {"A==", 1},
      {"AA=", 3},
      {"AA==", -1},
      {"AAA=", -1},
      {"AAAA", -1},
      {"AAAAAA=", 7},
      {"YWJjZA=====", 8},
      {"A!\n", 1},
      {"A=\n", 1},
      {"AA\r\n=\n=", -1},  // line breaks inside the padding are skipped
      {"AA=\n", 4},        // one pad character then the end
      {"Zm9v\r\nYmFy", -1},
  };
  for (const Case& c : cases) {
    Result<std::string> r = Std().Decode(c.in);
    if (c.offset < 0) {
      EXPECT_TRUE(r.ok()) << testing::PrintToString(c.in) << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << testing::PrintToString(c.in);
      EXPECT_EQ(r.error().message(), CorruptInputMessage(c.offset)) << testing::PrintToString(c.in);
    }
  }
  // The table builds its expected text with CorruptInputMessage, so the wording itself is pinned
  // here.
  EXPECT_EQ(CorruptInputMessage(7), "illegal base64 data at input byte 7");
  EXPECT_EQ(Std().Decode("Zm9v\r\nYmFy").value(), "foobar");
}

TEST(Base64, RawAndUrlAlphabetsAndStrict) {
  // Unpadded encodings refuse '=' and take a short final quantum.
  EXPECT_EQ(RawStd().Decode("Zm8").value(), "fo");
  EXPECT_EQ(RawStd().Decode("Zm8=").error().message(), CorruptInputMessage(3));
  EXPECT_EQ(RawStd().Decode("Z").error().message(), CorruptInputMessage(0));
  // Each alphabet refuses the other's two special characters.
  EXPECT_EQ(Std().Decode("-_-_").error().message(), CorruptInputMessage(0));
  EXPECT_EQ(RawUrl().Decode("+/+/").error().message(), CorruptInputMessage(0));
  EXPECT_EQ(RawUrl().Decode("-_8").value(), "\xFB\xFF");

  // Non-zero trailing bits: accepted normally, refused by the strict form.
  EXPECT_EQ(Std().Decode("Zh==").value(), "f");
  // 'h' is 33, binary 100001; its low four bits belong to no full byte and are not zero.
  EXPECT_EQ(Std().Strict().Decode("Zh==").error().message(), CorruptInputMessage(2));
  EXPECT_EQ(RawStd().Strict().Decode("Zm9").error().message(), CorruptInputMessage(2));
  EXPECT_EQ(Std().Strict().Decode("Zm9=").error().message(), CorruptInputMessage(3));
  EXPECT_EQ(Std().Strict().Decode("Zm8=").value(), "fo");
}

}  // namespace
}  // namespace korvix::base64
