#include "engine_helper/share/tree.h"

#include <gtest/gtest.h>

namespace korvix::share {
namespace {

TEST(ShareTree, WritesLikeGo) {
  auto tree = ParseTree(
      R"({"b":[1,-0.5e3,true,null],"a":"<x>&\u2028\u2029\u0001\t\"\\","A":{"z":{},"y":[]},"b":2})");
  ASSERT_TRUE(tree.ok());
  // Keys sorted by bytes, the last duplicate wins in the first one's place, numbers as written.
  EXPECT_EQ(WriteTree(tree.value()),
            R"({"A":{"y":[],"z":{}},"a":"\u003cx\u003e\u0026\u2028\u2029\u0001\t\"\\","b":2})");
  auto numbers = ParseTree("[1,-0.5e3,1e300,18446744073709551616,-12]");
  ASSERT_TRUE(numbers.ok());
  EXPECT_EQ(WriteTree(numbers.value()), "[1,-0.5e3,1e300,18446744073709551616,-12]");
  // Invalid UTF-8 reads and writes as U+FFFD, one per bad byte.
  auto bad = ParseTree("\"a\xff\xc3\"");
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(WriteTree(bad.value()), "\"a\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // Text built here (not read) with invalid UTF-8 is written with Go's escape.
  EXPECT_EQ(WriteTree(Tree(std::string("\xE2\x82"))), R"("\ufffd\ufffd")");
}

TEST(ShareTree, RefusesWhatIsNotOneJsonText) {
  for (const char* text : {"", "{", "[1,]", "{} {}", "{\"a\":1,}", "nul", "'a'"}) {
    EXPECT_FALSE(ParseTree(text).ok()) << text;
  }
  const std::string deep_ok = std::string(kMaxTreeDepth, '[') + std::string(kMaxTreeDepth, ']');
  EXPECT_TRUE(ParseTree(deep_ok).ok());
  const std::string too_deep = "[" + deep_ok + "]";
  EXPECT_FALSE(ParseTree(too_deep).ok());
  // The error text never repeats the input.
  auto err = ParseTree("{\"secret-token\":}");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message().find("secret"), std::string::npos);
}

TEST(ShareTree, TextHelpers) {
  EXPECT_EQ(TrimSpace("\t \xC2\xA0\xE3\x80\x80 a b \xE2\x80\xA8\r\n"), "a b");
  EXPECT_EQ(TrimSpace("\xff a \xff"), "\xff a \xff");
  EXPECT_EQ(TrimSpace("  "), "");
  EXPECT_TRUE(EqualFoldAscii("OutBounds", "outbounds"));
  EXPECT_TRUE(EqualFoldAscii("soc\xE2\x84\xAA\xC5\xBF", "socks"));  // Kelvin sign, long s
  EXPECT_FALSE(EqualFoldAscii("outbound", "outbounds"));
  EXPECT_FALSE(EqualFoldAscii("outbounds_", "outbounds"));
  EXPECT_EQ(LowerForMatch("HYSTER\xC4\xB0"
                          "A"),
            "hysteria");
  EXPECT_EQ(LowerForMatch("\xC3\x89"), "\xC3\xA9");
}

}  // namespace
}  // namespace korvix::share
