/*
 * Pins the writer's output byte for byte, since its form is meant to equal Go's. Strings go
 * straight through Quote, while numbers, key order and layout are checked through the marshal
 * calls on both tree types. Failing values are compared by their full message, so a change of
 * wording breaks these tests as well. The last test guards the walk itself with nesting far deeper
 * than ordinary input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/json/json.h"

namespace korvix::json {
namespace {

// Gives two lower-case digits, so `b` must be below 256: 0x1f gives "1f". It builds the expected
// text without using the writer's own table.
std::string Hex2(unsigned b) {
  const char* hex = "0123456789abcdef";
  return {hex[b >> 4], hex[b & 0xF]};
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash /", R"("back\\slash /")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x7f", "\"\x7f\""},  // DEL is written as it is
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"("line\u2028para\u2029")"},
      {"bad\xFF\xFEtail", R"("bad\ufffd\ufffdtail")"},  // one U+FFFD per invalid byte
      {"\xE2\x82", R"("\ufffd\ufffd")"},                // truncated sequence
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},      // encoded surrogate
      {"h\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},  // neighbours of U+2028/9
  };
  // PrintToString makes the unprintable bytes of a failing case readable in the report.
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << testing::PrintToString(c.in);

  // Every control character below U+0020.
  for (unsigned b = 0; b < 0x20; ++b) {
    std::string want;
    switch (b) {
      case '\b':
        want = R"("\b")";
        break;
      case '\f':
        want = R"("\f")";
        break;
      case '\n':
        want = R"("\n")";
        break;
      case '\r':
        want = R"("\r")";
        break;
      case '\t':
        want = R"("\t")";
        break;
      default:
        want = "\"\\u00" + Hex2(b) + "\"";
    }
    // Built with a length, because a plain C string would lose the NUL character of the first
    // round.
    EXPECT_EQ(Quote(std::string(1, static_cast<char>(b))), want) << b;
  }
}

TEST(JsonWriter, FloatsAsGo) {
  struct Case {
    double in;
    std::string want;
  };
  // The neighbours around both limits matter most: 1e20 is still fixed and 1e21 is not, 0.000001
  // is fixed and 1e-7 is not. The last row shows zeros in place of digits that the shortest form
  // does not need.
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1000.0, "1000"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.2345e21, "1.2345e+21"},
      {1e100, "1e+100"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {12345678901234567890.0, "12345678901234567000"},
  };
  for (const Case& c : cases) {
    Result<std::string> out = Marshal(Tree(c.in));
    ASSERT_TRUE(out.ok()) << c.want;
    EXPECT_EQ(out.value(), c.want);
  }
  EXPECT_EQ(Marshal(Tree(std::nan(""))).error().message(), "json: unsupported value: NaN");
  // The infinity comes second, so the walk fails after "[1," has been written, and the result must
  // still be an error and not partial text.
  EXPECT_EQ(Marshal(Tree::array({1, std::numeric_limits<double>::infinity()})).error().message(),
            "json: unsupported value: +Inf");
  EXPECT_EQ(Marshal(Tree(-std::numeric_limits<double>::infinity())).error().message(),
            "json: unsupported value: -Inf");
}

TEST(JsonWriter, IntegersExactAndKeyOrder) {
  // The two limits cover both integer branches: the minimum's magnitude does not fit a signed
  // 64-bit type, and the maximum takes all 20 digits. Either would show a detour through double or
  // a wrong negation.
  Tree t = {{"b", 1},
            {"a", std::numeric_limits<std::int64_t>::min()},
            {"B", std::numeric_limits<std::uint64_t>::max()},
            {"\xC3\xA9", true},
            {"~", nullptr},
            {"<k>", "v"}};
  // Generic trees: keys sorted by byte (upper case before lower, UTF-8 after ASCII).
  EXPECT_EQ(Marshal(t).value(),
            R"({"\u003ck\u003e":"v","B":18446744073709551615,"a":-9223372036854775808,"b":1,)"
            "\"~\":null,\"\xC3\xA9\":true}");
  // Records: members in the order given.
  Record r;
  // Added in an order that differs from the sorted one (error, ok, port, state), so that sorting
  // by mistake would show.
  r["ok"] = true;
  r["state"] = "Running";
  r["error"] = "";
  r["port"] = 8443;
  EXPECT_EQ(Marshal(r).value(), R"({"ok":true,"state":"Running","error":"","port":8443})");
}

TEST(JsonWriter, IndentForm) {
  // Mixes nested and empty containers with a bare number, so that indentation, commas and the
  // one-line empty forms are all seen in one output.
  Record r;
  r["log"] = Record{{"loglevel", "warning"}};
  r["inbounds"] = Record::array({Record{{"port", 10808}, {"tags", Record::array()}}, 2.5});
  r["empty"] = Record::object();
  EXPECT_EQ(MarshalIndent(r, "", "  ").value(),
            "{\n"
            "  \"log\": {\n"
            "    \"loglevel\": \"warning\"\n"
            "  },\n"
            "  \"inbounds\": [\n"
            "    {\n"
            "      \"port\": 10808,\n"
            "      \"tags\": []\n"
            "    },\n"
            "    2.5\n"
            "  ],\n"
            "  \"empty\": {}\n"
            "}");
  // The prefix follows each line break and is thus absent from the first line. A lone scalar has
  // no line break and shows neither prefix nor indent.
  EXPECT_EQ(MarshalIndent(Tree::array({1}), ">", "\t").value(), "[\n>\t1\n>]");
  EXPECT_EQ(MarshalIndent(Tree("x"), ">", "\t").value(), "\"x\"");
}

TEST(JsonWriter, DeepTreeDoesNotRecurse) {
  constexpr int kDepth = 100000;
  Tree root = Tree::array();
  // Follows the innermost array. Each array gets its single child before the pointer moves down,
  // so no later push_back can move an element already passed.
  Tree* at = &root;
  for (int i = 0; i < kDepth; ++i) {
    at->push_back(Tree::array());
    at = &(*at)[0];
  }
  Result<std::string> out = Marshal(root);
  ASSERT_TRUE(out.ok());
  // The root adds one level to the kDepth nested arrays, and each level writes two brackets:
  // 200002 characters.
  EXPECT_EQ(out.value().size(), 2u * (kDepth + 1));
  EXPECT_EQ(out.value().substr(0, 3), "[[[");
}

}  // namespace
}  // namespace korvix::json
