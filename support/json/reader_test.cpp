#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/json/json.h"

namespace korvix::json {
namespace {

using namespace std::string_literals;

// The request a loopback client sends, read the lenient way.
struct Request {
  std::string cmd;
  std::string share_link;
  bool flush_dns = false;
  std::int64_t timeout_ms = 0;
  std::vector<std::string> rules;
};

Error ReadRequest(std::string_view line, Request* r, Mode mode = Mode::kLenient) {
  Result<ObjectReader> rd = ObjectReader::Parse(line, mode);
  if (!rd.ok()) return rd.error();
  ObjectReader& o = rd.value();
  if (Error e = o.String("cmd", &r->cmd); !e.ok()) return e;
  if (Error e = o.String("shareLink", &r->share_link); !e.ok()) return e;
  if (Error e = o.Bool("flushDns", &r->flush_dns); !e.ok()) return e;
  if (Error e = o.Int64("timeoutMs", &r->timeout_ms); !e.ok()) return e;
  if (Error e = o.StringList("routingRules", &r->rules); !e.ok()) return e;
  return o.Finish();
}

TEST(JsonLenient, KeysCaseAndRepeats) {
  struct Case {
    std::string line, cmd;
  };
  const std::vector<Case> cases = {
      {R"({"CMD":"a","cmd":"b"})", "b"},  // the last member wins
      {R"({"cmd":"a","CMD":"b"})", "b"},  // even when it is not the exact spelling
      {R"({"Cmd":" Status "})", " Status "},
      {R"({"cmd":"a","cmd":null})", "a"},  // null changes nothing
      {R"({"unknown":1,"cmd":"x","nested":{"cmd":"no"}})", "x"},
      {R"( {"cmd":"ws"} )"
       "\r\n\t",
       "ws"},
      {"null", ""},  // top-level null leaves every default
      {"{}", ""},
  };
  for (const Case& c : cases) {
    Request r;
    Error e = ReadRequest(c.line, &r);
    ASSERT_TRUE(e.ok()) << c.line << ": " << e.message();
    EXPECT_EQ(r.cmd, c.cmd) << c.line;
  }

  // U+212A KELVIN SIGN and U+017F LONG S fold with k and s.
  Request r;
  ASSERT_TRUE(ReadRequest("{\"\xC5\xBFhareLin\xE2\x84\xAA\":\"vless://x\"}", &r).ok());
  EXPECT_EQ(r.share_link, "vless://x");
  ASSERT_TRUE(
      ReadRequest(R"({"FLUSHDNS":true,"timeoutms":-42,"routingrules":["a",null,"b"]})", &r).ok());
  EXPECT_TRUE(r.flush_dns);
  EXPECT_EQ(r.timeout_ms, -42);
  EXPECT_EQ(r.rules, (std::vector<std::string>{"a", "", "b"}));
  ASSERT_TRUE(ReadRequest(R"({"routingRules":null})", &r).ok());
  EXPECT_TRUE(r.rules.empty());
}

TEST(JsonLenient, Errors) {
  struct Case {
    std::string line, message;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":5})", R"(json: cannot unmarshal number into field "cmd" of type string)"},
      {R"({"cmd":"ok","CMD":["x"]})",
       R"(json: cannot unmarshal array into field "cmd" of type string)"},
      {R"({"flushDns":"true"})",
       R"(json: cannot unmarshal string into field "flushDns" of type bool)"},
      {R"({"timeoutMs":1.5})",
       R"(json: cannot unmarshal number into field "timeoutMs" of type int64)"},
      {R"({"timeoutMs":1e3})",
       R"(json: cannot unmarshal number into field "timeoutMs" of type int64)"},
      {R"({"timeoutMs":9223372036854775808})",
       R"(json: cannot unmarshal number into field "timeoutMs" of type int64)"},
      {R"({"routingRules":["a",1]})",
       R"(json: cannot unmarshal number into field "routingRules" of type string)"},
      {R"(["cmd"])", "json: cannot unmarshal array into an object"},
      {R"("status")", "json: cannot unmarshal string into an object"},
  };
  for (const Case& c : cases) {
    Request r;
    EXPECT_EQ(ReadRequest(c.line, &r).message(), c.message) << c.line;
  }
}

TEST(JsonSyntax, RefusedInputsNeverEchoed) {
  const std::string secret = "b831381d-6324-4d53-ad4f-8cda48b30811";
  struct Case {
    std::string text;
    std::size_t offset;
  };
  const std::vector<Case> cases = {
      {R"({"cmd":"status"} x)", 17},    // trailing garbage
      {R"({"cmd":"status"}{})", 16},    // a second value
      {"{\"cmd\":\"status\"}\0"s, 16},  // NUL after the value
      {"{\"cmd\":\"st\0\"}"s, 10},      // NUL inside a string
      {"\xEF\xBB\xBF{}", 0},            // byte order mark
      {"{\"id\":" + secret + "}", 6},   // a bare UUID: invalid literal
      {"{\"id\":\"" + secret, 43},      // unterminated string
      {"", 0},
      {"   ", 3},          // end of input
      {"{\"a\":tru}", 8},  // the byte that ends the bad literal
  };
  for (const Case& c : cases) {
    Result<Value> v = ParseValue(c.text);
    ASSERT_FALSE(v.ok()) << testing::PrintToString(c.text);
    const std::string& msg = v.error().message();
    EXPECT_EQ(msg.rfind("json: ", 0), 0u) << msg;
    EXPECT_NE(msg.find("at byte " + std::to_string(c.offset)), std::string::npos)
        << testing::PrintToString(c.text) << " -> " << msg;
    EXPECT_EQ(msg.find("6324"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("last read"), std::string::npos) << msg;
    EXPECT_EQ(msg.find('\0'), std::string::npos);
  }
}

// Go keeps a number's text until a field asks for its value: a literal beyond float64's range
// fails only such a field, and a raw member copies every literal as written.
TEST(JsonValue, NumbersKeptAsWritten) {
  Request r;
  ASSERT_TRUE(ReadRequest(R"({"cmd":"status","pad":1e400,"more":[-1E+999,{"x":-0}]})", &r).ok());
  EXPECT_EQ(r.cmd, "status");

  Result<ObjectReader> o =
      ObjectReader::Parse(R"({"raw":[1e400,-2e308,-0,0,-0.0,1e-400,12345678901234567890123]})");
  ASSERT_TRUE(o.ok()) << o.error().message();
  std::string raw;
  ASSERT_TRUE(o->Raw("raw", &raw).ok());
  EXPECT_EQ(raw, "[1e400,-2e308,-0,0,-0.0,1e-400,12345678901234567890123]");
  const Value* items = o->Find("raw");
  EXPECT_EQ(items->items()[0].number(), HUGE_VAL);
  EXPECT_EQ(items->items()[1].number(), -HUGE_VAL);
  EXPECT_TRUE(std::signbit(items->items()[2].number()));
  EXPECT_FALSE(std::signbit(items->items()[3].number()));

  // A field that wants the value refuses it, as Go does.
  Result<ObjectReader> f = ObjectReader::Parse(R"({"timeoutMs":1e400})");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(ReadRequest(R"({"timeoutMs":1e400})", &r).message(),
            R"(json: cannot unmarshal number into field "timeoutMs" of type int64)");
  double d = 0;
  EXPECT_FALSE(f->Double("timeoutMs", &d).ok());
  EXPECT_EQ(Marshal(Parse("[-0]").value()).value(), "[-0]");
  // The stand-in for such a literal never makes bad input acceptable, and offsets stay.
  EXPECT_NE(ParseValue("[1e400 1]").error().message().find("at byte 7"), std::string::npos)
      << ParseValue("[1e400 1]").error().message();
}

// Repeated list members decode into one slice, as Go decodes them.
TEST(JsonLenient, RepeatedListsAndNullElements) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  } cases[] = {
      {R"({"routingRules":["a","b"],"routingRules":[null,"c"]})", {"a", "c"}},
      {R"({"routingRules":["a","b"],"routingRules":[null]})", {"a"}},
      {R"({"routingRules":["a","b","c"],"routingRules":["x"],"routingRules":[null,null]})",
       {"x", "b"}},
      {R"({"routingRules":["a"],"routingRules":[null,null]})", {"a", ""}},
      {R"({"routingRules":["a"],"routingRules":null,"routingRules":[null]})", {""}},
      {R"({"routingRules":["a"],"routingRules":[],"routingRules":[null]})", {""}},
      {R"({"routingRules":["a",null]})", {"a", ""}},
  };
  for (const Case& c : cases) {
    Request r;
    ASSERT_TRUE(ReadRequest(c.line, &r).ok()) << c.line;
    EXPECT_EQ(r.rules, c.want) << c.line;
  }
}

TEST(JsonSyntax, PlaceOfTheRefusal) {
  struct Case {
    std::string text;
    std::size_t offset;
    bool end_of_input;
  } cases[] = {
      {R"({"inbounds":[)", 13, true},
      {R"({"a":"abc)", 9, true},
      {"  ", 2, true},
      {"", 0, true},
      {R"({"a":1])", 6, false},  // a bad last byte is not an end of input
      {R"({"a":tru})", 8, false},
      {R"({"a":1} x)", 8, false},
      {"{\"a\":\"\xFF\" x}", 9, false},  // offsets count the input's own bytes
      {"[1e]", 3, false},                // not a number, not a number out of range
      {"\xEF\xBB\xBF{}", 0, false},
      {"{\"a\":\0}"s, 5, false},
  };
  for (const Case& c : cases) {
    SyntaxPlace place{99, !c.end_of_input};
    Result<Value> v = ParseValue(c.text, &place);
    ASSERT_FALSE(v.ok()) << testing::PrintToString(c.text);
    // The same refusal, with the same text, as without a place.
    EXPECT_EQ(v.error().message(), ParseValue(c.text).error().message());
    EXPECT_EQ(place.offset, c.offset) << testing::PrintToString(c.text);
    EXPECT_EQ(place.end_of_input, c.end_of_input) << testing::PrintToString(c.text);
  }
  SyntaxPlace untouched{7, true};
  ASSERT_TRUE(ParseValue("{}", &untouched).ok());
  EXPECT_EQ(untouched.offset, 7u);
  EXPECT_TRUE(untouched.end_of_input);
}

TEST(JsonStrict, UnknownFieldsAndWhiteSpace) {
  Request r;
  EXPECT_TRUE(ReadRequest(" {\"Cmd\":\"start\",\"flushdns\":false} \n", &r, Mode::kStrict).ok());
  EXPECT_EQ(r.cmd, "start");
  EXPECT_EQ(ReadRequest(R"({"cmd":"start","extra":1})", &r, Mode::kStrict).message(),
            R"(json: unknown field "extra")");
  EXPECT_FALSE(ReadRequest(R"({"cmd":"start"} {"cmd":"stop"})", &r, Mode::kStrict).ok());

  // Nested objects: repeated members merge; the nested reader is strict as well.
  Result<ObjectReader> o =
      ObjectReader::Parse(R"({"tun":{"name":"a"},"TUN":{"mtu":1500,"bad":0}})", Mode::kStrict);
  ASSERT_TRUE(o.ok());
  ObjectReader tun;
  ASSERT_TRUE(o->Object("tun", &tun).ok());
  std::string name;
  std::int64_t mtu = 0;
  ASSERT_TRUE(tun.String("name", &name).ok());
  ASSERT_TRUE(tun.Int64("mtu", &mtu).ok());
  EXPECT_EQ(name, "a");
  EXPECT_EQ(mtu, 1500);
  EXPECT_EQ(tun.Finish().message(), R"(json: unknown field "bad")");
  EXPECT_TRUE(o->Finish().ok());
}

TEST(JsonParse, GenericTreeAsGo) {
  Result<Tree> t =
      Parse(R"({"z":1,"a":{"k":"first","k":"last"},"n":12345678901234567890,"f":1.0})");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_TRUE(t.value()["z"].is_number_float());  // every number is a float64
  EXPECT_EQ(Marshal(t.value()).value(),
            R"({"a":{"k":"last"},"f":1,"n":12345678901234567000,"z":1})");
  EXPECT_TRUE(Parse("null").value().is_null());
  EXPECT_EQ(Parse("[1e400]").error().message(),
            "json: cannot unmarshal number into Go value of type float64");
  EXPECT_EQ(Parse("[1e-400]").value()[0].get<double>(), 0.0);
}

TEST(JsonParse, InvalidUtf8AndLoneSurrogatesBecomeReplacement) {
  Result<Tree> t = Parse(
      "[\"a\xFF"
      "b\",\"\\ud800x\",\"\\udc00\",\"\\ud83d\\ude00\",\"\\u00e9\"]");
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ(t.value()[0],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(t.value()[1], "\xEF\xBF\xBDx");
  EXPECT_EQ(t.value()[2], "\xEF\xBF\xBD");
  EXPECT_EQ(t.value()[3], "\xF0\x9F\x98\x80");
  EXPECT_EQ(t.value()[4], "\xC3\xA9");
  // Offsets still count bytes of the original text after such a repair.
  Result<Value> v = ParseValue("[\"\xFF\xFF\", x]");
  ASSERT_FALSE(v.ok());
  EXPECT_NE(v.error().message().find("at byte 7"), std::string::npos) << v.error().message();
}

// Every number keeps the text it was written with, the sign of a negative zero included.
TEST(JsonValue, NumberLiteralsSurviveCompact) {
  for (const char* text : {"-0", "0", "-1", "[-0,0,-0.0,-0e0]", "18446744073709551615",
                           "-9223372036854775808", "1E3", R"({"a":-0})"}) {
    Result<Value> v = ParseValue(text);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(v->Compact(), text);
  }
}

TEST(JsonValue, OrderDuplicatesLiteralsAndDepth) {
  Result<Value> v = ParseValue(R"({"b":1.50,"a":[true,null,-0],"b":"<x>","n":1E3})");
  ASSERT_TRUE(v.ok());
  const auto& m = v->members();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].first, "b");
  EXPECT_EQ(m[0].second.text(), "1.50");
  EXPECT_EQ(m[2].second.text(), "<x>");
  EXPECT_EQ(v->Find("B")->text(), "<x>");
  EXPECT_EQ(v->Find("missing"), nullptr);
  // Raw form: compact, literals kept, strings re-escaped.
  EXPECT_EQ(v->Compact(), R"({"b":1.50,"a":[true,null,-0],"b":"\u003cx\u003e","n":1E3})");

  Result<ObjectReader> o = ObjectReader::Parse(R"({"rule":{"type":"field", "ip":["10.0.0.0/8"]}})");
  std::string raw;
  ASSERT_TRUE(o->Raw("RULE", &raw).ok());
  EXPECT_EQ(raw, R"({"type":"field","ip":["10.0.0.0/8"]})");

  // Go's depth limit; deep values copy and destroy without recursion.
  std::string deep(kMaxDepth, '[');
  deep += std::string(kMaxDepth, ']');
  Result<Value> ok = ParseValue(deep);
  ASSERT_TRUE(ok.ok());
  Value copy = ok.value();
  EXPECT_EQ(copy.Compact(), deep);
  EXPECT_EQ(ParseValue("[" + deep + "]").error().message(), "json: exceeded max depth");
}

}  // namespace
}  // namespace korvix::json
