#include <gtest/gtest.h>

#include <string>

#include "support/json/json.h"

namespace korvix::json {
namespace {

Value Parse(std::string_view text) {
  auto v = ParseValue(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value();
}

TEST(JsonValueEdit, CompactSortedWritesAsAGenericTree) {
  // Keys sorted by byte, the last of repeated keys counts, numbers and escapes as Go writes a
  // decoded interface{} with json.Number.
  const Value v =
      Parse(R"({"b":[1,-0,1.50e3,{}],"a":"<x>&\u2028","B":{"z":[],"y":null},"b":2,"c":true})");
  EXPECT_EQ(v.CompactSorted(),
            R"({"B":{"y":null,"z":[]},"a":"\u003cx\u003e\u0026\u2028","b":2,"c":true})");
  EXPECT_EQ(Parse(R"([{"k":1,"k":{"k":3}},"s"])").CompactSorted(), R"([{"k":{"k":3}},"s"])");
  // Text set here that is not valid UTF-8 is written with Go's replacement escape.
  EXPECT_EQ(Value::String("\xE2\x82").CompactSorted(), R"("\ufffd\ufffd")");
  // Deep values are written without recursion.
  const std::size_t depth = kMaxDepth;
  const Value deep = Parse(std::string(depth, '[') + std::string(depth, ']'));
  EXPECT_EQ(deep.CompactSorted().size(), 2 * depth);
}

TEST(JsonValueEdit, GetSetEraseAndUniqueKeys) {
  Value v = Parse(R"({"a":1,"A":2,"a":3,"b":{"x":1,"x":2}})");
  ASSERT_NE(v.Get("a"), nullptr);
  EXPECT_EQ(v.Get("a")->text(), "3");
  EXPECT_EQ(v.Get("B"), nullptr);  // no case folding
  EXPECT_EQ(Value::String("s").Get("a"), nullptr);

  v.Set("a", Value::Int(-7));  // the first "a" takes it, the later one goes
  EXPECT_EQ(v.Compact(), R"({"a":-7,"A":2,"b":{"x":1,"x":2}})");
  v.Set("new", Value::Bool(true));
  EXPECT_EQ(v.members().back().first, "new");
  EXPECT_TRUE(v.Erase("A"));
  EXPECT_FALSE(v.Erase("A"));
  EXPECT_EQ(v.Compact(), R"({"a":-7,"b":{"x":1,"x":2},"new":true})");

  // First place, last value, in every nested object.
  Value u = Parse(R"([{"k":1,"j":2,"k":{"z":1,"z":[{"q":1,"q":2}]}}])");
  u.UniqueKeys();
  EXPECT_EQ(u.Compact(), R"([{"k":{"z":[{"q":2}]},"j":2}])");

  Value not_object = Value::Array({Value::Int(1)});
  not_object.Set("k", Value::String("v"));
  EXPECT_EQ(not_object.Compact(), R"({"k":"v"})");
}

TEST(JsonValueEdit, TunInboundInBothTrees) {
  struct Case {
    const char* inbound;
    bool tun;
  };
  const Case cases[] = {
      {R"({"protocol":"tun"})", true},
      {R"({"tag":"tun-in","protocol":"tun","settings":{}})", true},
      {R"({"protocol":"TUN"})", false},
      {R"({"Protocol":"tun"})", false},
      {R"({"protocol":["tun"]})", false},
      {R"({"protocol":"socks"})", false},
      {R"(["protocol","tun"])", false},
      {R"("tun")", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsTunInbound(Parse(c.inbound)), c.tun) << c.inbound;
    auto tree = json::Parse(c.inbound);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(IsTunInbound(*tree), c.tun) << c.inbound;
  }
}

}  // namespace
}  // namespace korvix::json
