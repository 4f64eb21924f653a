/*
 * Runs the tolerant readers over tables of small JSON texts and compares every result with the
 * expected one. The field test puts each value through the text, optional text, integer and flag
 * readers together, which shows where they disagree on the same input. The other tests cover key
 * matching, alternate keys, the envelope code and pages of rows. Pages are read through a minimal
 * row type defined here, so no real model is involved.
 */
#include "app/business/models/service_json.h"

#include <gtest/gtest.h>

#include "app/business/models/test_json.h"

namespace korvix::business {
namespace {

using testing::parseJson;

// Each case is the JSON text of one member "v" (empty: the member is absent).
struct Case {
  const char* member;
  const char* text;                     // readText
  // Tells a missing or null member (none) from an empty text, which readText gives as "" in both
  // cases.
  std::optional<std::string> optional;  // readOptionalText
  // No case holds a real -1, so -1 in this column means that nothing was read, whereas 0 is a
  // value that was.
  std::int64_t integer;                 // readInt with fallback -1
  bool isGr;                            // readIsGr
};

TEST(ServiceJsonTest, FieldKindsReadEveryValueTolerantly) {
  // The readers differ on purpose: true sets the flag but is no integer, and the text "true" is
  // neither. -9223372036854775808 is the smallest integer that fits. 9223372036854775808 is one
  // above the largest, so its text survives while the integer falls back. Arrays and objects lose
  // their spaces because their text form is compact.
  const Case cases[] = {
      {"", "", std::nullopt, -1, false},
      {"null", "", std::nullopt, -1, false},
      {R"("abc")", "abc", "abc", -1, false},
      {R"("")", "", "", -1, false},
      {"12", "12", "12", 12, false},
      {"1", "1", "1", 1, true},
      {R"("1")", "1", "1", 1, true},
      {"0", "0", "0", 0, false},
      {R"("0")", "0", "0", 0, false},
      {R"("37")", "37", "37", 37, false},
      {R"("-3")", "-3", "-3", -3, false},
      {R"("+5")", "+5", "+5", 5, false},
      {"37.0", "37.0", "37.0", -1, false},
      {"1.0", "1.0", "1.0", -1, false},
      {"1e2", "1e2", "1e2", -1, false},
      {R"("37.0")", "37.0", "37.0", -1, false},
      {R"(" 37")", " 37", " 37", -1, false},
      {R"("0x10")", "0x10", "0x10", -1, false},
      {"true", "true", "true", -1, true},
      {"false", "false", "false", -1, false},
      {R"("true")", "true", "true", -1, false},
      {"-9223372036854775808", "-9223372036854775808", "-9223372036854775808", INT64_MIN, false},
      {"9223372036854775808", "9223372036854775808", "9223372036854775808", -1, false},
      {R"([1, "a"])", R"([1,"a"])", R"([1,"a"])", -1, false},
      {R"({"x": 1})", R"({"x":1})", R"({"x":1})", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // The snippet is pasted in as the value, so a text case must bring its own quotes. An empty
    // snippet gives an object without "v".
    std::string text = *c.member ? std::string(R"({"v": )") + c.member + "}" : "{}";
    JsonValue o = parseJson(text);
    EXPECT_EQ(readText(o, "v"), c.text);
    EXPECT_EQ(readOptionalText(o, "v"), c.optional);
    EXPECT_EQ(readInt(o, "v", -1), c.integer);
    EXPECT_EQ(readIsGr(o, "v"), c.isGr);
  }
}

TEST(ServiceJsonTest, KeysAreExactAndTheLastRepeatWins) {
  // "Key" must not match "key", and the second "key" must replace the first.
  JsonValue o = parseJson(R"({"Key": "upper", "key": "first", "key": "last"})");
  EXPECT_EQ(readText(o, "key"), "last");
  EXPECT_EQ(readText(o, "KEY"), "");
  // Reading a value that is not an object gives every default.
  EXPECT_EQ(readText(parseJson(R"(["key"])"), "key"), "");
  // A bare 7 is not an object, so the fallback 3 is returned and not the 7.
  EXPECT_EQ(readInt(parseJson("7"), "key", 3), 3);
}

TEST(ServiceJsonTest, AlternateKeyIsReadWhenTheFirstIsAbsentOrNull) {
  struct AltCase {
    const char* json;
    std::optional<std::string> expected;
  };
  // An empty "a" still wins over "b"; only null or absent moves on. With both null the result is
  // none, as if neither key had been sent.
  const AltCase cases[] = {
      {R"({"a": "first", "b": "second"})", "first"}, {R"({"a": "", "b": "second"})", ""},
      {R"({"a": null, "b": "second"})", "second"},   {R"({"b": "second"})", "second"},
      {R"({"a": null, "b": null})", std::nullopt},   {R"({})", std::nullopt},
  };
  for (const AltCase& c : cases) {
    SCOPED_TRACE(c.json);
    JsonValue o = parseJson(c.json);
    EXPECT_EQ(readOptionalText(o, "a", "b"), c.expected);
    // readText picks the same member and differs only in giving "" for none.
    EXPECT_EQ(readText(o, "a", "b"), c.expected.value_or(""));
  }
}

TEST(ServiceJsonTest, EnvelopeCode) {
  struct CodeCase {
    const char* json;
    std::optional<std::int64_t> code;
    const char* text;
  };
  // 200.0 and "ok" have no integer code but keep their text as received. Null and absent cannot be
  // told apart: both give "null".
  const CodeCase cases[] = {
      {R"({"code": 200})", 200, "200"},          {R"({"code": "200"})", 200, "200"},
      {R"({"code": 500})", 500, "500"},          {R"({"code": 200.0})", std::nullopt, "200.0"},
      {R"({"code": "ok"})", std::nullopt, "ok"}, {R"({"code": null})", std::nullopt, "null"},
      {R"({})", std::nullopt, "null"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.json);
    JsonValue o = parseJson(c.json);
    EXPECT_EQ(readEnvelopeCode(o), c.code);
    EXPECT_EQ(envelopeCodeText(o), c.text);
  }
}

// The least that ServicePage asks of a row: a static fromJson taking a JSON value. Reading the
// name with readText lets a number through as its text.
struct Row {
  std::string name;
  static Row fromJson(const JsonValue& o) { return Row{readText(o, "name")}; }
};

TEST(ServiceJsonTest, PagesSkipRowsThatAreNotObjectsAndDefaultTheirCounts) {
  struct PageCase {
    const char* json;
    std::size_t rows;
    std::int64_t total;
    std::int64_t currentPage;
  };
  // The default total counts the rows kept, not the elements sent. In the third case 9.5 is no
  // integer, so the total is 1, from the single empty object, which is still a row. A "rows"
  // holding one object in place of an array gives no rows.
  const PageCase cases[] = {
      {R"({"rows": [{"name": "a"}, 7, {"name": "b"}], "total": "37"})", 2, 37, 1},
      {R"({"rows": [{"name": "a"}, {"name": "b"}], "current_page": "3"})", 2, 2, 3},
      {R"({"rows": [{}], "total": 9.5, "current_page": null})", 1, 1, 1},
      {R"({"rows": {"name": "a"}, "total": 0})", 0, 0, 1},
      {R"({"rows": null})", 0, 0, 1},
      {R"({})", 0, 0, 1},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.json);
    auto page = ServicePage<Row>::fromJson(parseJson(c.json));
    EXPECT_EQ(page.rows.size(), c.rows);
    EXPECT_EQ(page.total, c.total);
    EXPECT_EQ(page.currentPage, c.currentPage);
  }
  auto page =
      ServicePage<Row>::fromJson(parseJson(R"({"rows": [{"name": "a"}, "x", {"name": 5}]})"));
  // A wrong size must end the test here, since the checks below index into the rows.
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_EQ(page.rows[0].name, "a");
  // The "x" between the two objects is dropped, so the second object moves up to index 1, and its
  // numeric name 5 arrives as text.
  EXPECT_EQ(page.rows[1].name, "5");
}

}  // namespace
}  // namespace korvix::business
