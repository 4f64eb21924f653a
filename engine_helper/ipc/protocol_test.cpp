/*
 * Checks the request decoder and the reply encoder as plain text conversions, with no handler or
 * engine involved. Tables of lines cover accepted and refused requests, and exact strings pin down
 * the encoder's key order and escapes.
 */
#include "engine_helper/ipc/protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvix::ipc {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

TEST(ParseRequestTest, AcceptsAndNormalises) {
  struct Case {
    const char* line;
    const char* cmd;
    const char* op;
  };
  // Each row gives a line and the cmd and opId expected from it. In the repeated-key rows the
  // position decides, not the spelling: "opid" then "OPID" yields the second value, as does the
  // reverse spelling order.
  const Case cases[] = {
      {R"({"CMD":"  StAtUs \t"})", "status", ""},
      {R"({"cmd":"prepare","flushDns":true})", "prepare", ""},
      // Case-folded keys; the last of the members that match a field wins.
      {R"({"cmd":"start","opid":"a","OPID":"b"})", "start", "b"},
      {R"({"cmd":"start","OPID":"b","opId":"a"})", "start", "a"},
      {R"({"cmd":"stop","Cmd":"status"})", "status", ""},
      // null leaves a field at its default; unknown keys are ignored.
      {R"({"cmd":"stop","opId":null,"extra":[1,{"x":2}]})", "stop", ""},
      {" {\"cmd\":\"reload\"} \t", "reload", ""},
      // A number no float64 holds fails nothing while no field wants its value.
      {R"({"cmd":"status","pad":1e400})", "status", ""},
      {R"({"cmd":"stop","pad":[-1e400,{"n":1E+99999}],"opId":"x"})", "stop", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto req = ParseRequest(c.line);
    ASSERT_TRUE(req.ok()) << req.error().message();
    EXPECT_EQ(req->Cmd, c.cmd);
    EXPECT_EQ(req->OpID, c.op);
  }
}

TEST(ParseRequestTest, ReadsEveryField) {
  auto req = ParseRequest(
      R"({"cmd":"start","opId":"ui-1","shareUrl":"vless://x","routingRules":["{\"a\":1}","",null],)"
      R"("routingMode":"global","diagnostics":true,"debugLog":true,"assetsDir":"/x"})");
  ASSERT_TRUE(req.ok()) << req.error().message();
  EXPECT_EQ(req->ShareURL, "vless://x");
  // The decoder keeps empty entries, and a null in a fresh list becomes an empty text. Dropping
  // both is left to rulesToRawMessages, which reduces the three entries to one.
  EXPECT_THAT(req->RoutingRules, ElementsAre(R"({"a":1})", "", ""));
  EXPECT_EQ(req->RoutingMode, engine_wire::RoutingMode::global);
  EXPECT_TRUE(req->Diagnostics);
  EXPECT_TRUE(req->DebugLog);
  EXPECT_EQ(req->AssetsDir, "/x");
  EXPECT_THAT(rulesToRawMessages(req->RoutingRules), ElementsAre(R"({"a":1})"));

  // A repeated list decodes into the same slice: a null element keeps the earlier text there.
  req = ParseRequest(
      R"({"cmd":"start","routingRules":["{\"a\":1}","{\"b\":2}"],"routingRules":[null,"{}"]})");
  ASSERT_TRUE(req.ok()) << req.error().message();
  // Index 0 of the second list is null and keeps the first list's text; index 1 is overwritten.
  EXPECT_THAT(req->RoutingRules, ElementsAre(R"({"a":1})", "{}"));
}

TEST(ParseRequestTest, Refusals) {
  struct Case {
    const char* line;
    const char* message;  // exact, or the prefix of a decoder message ending in '*'
  };
  // Forbidden and unknown names are quoted after normalising. A missing cmd and a bare null both
  // end as the empty command. The tab row decodes \t to a real tab, which the quoting turns back
  // into \t.
  const Case cases[] = {
      {R"({"cmd":"Uninstall_Self "})", R"(forbidden command "uninstall_self")"},
      {R"({"cmd":"UPDATE_ARTIFACT"})", R"(forbidden command "update_artifact")"},
      {R"({"cmd":"restart"})", R"(unknown command "restart")"},
      {R"({})", R"(unknown command "")"},
      {"null", R"(unknown command "")"},
      {R"({"cmd":"tab\there"})", R"(unknown command "tab\there")"},
      {R"({"cmd":"start","flushDns":true})", "flushDns requires prepare"},
      {R"({"cmd":"status","flushDns":true})", "flushDns requires prepare"},
      {R"({"cmd":"status"} {})", "json: *"},
      {R"({"cmd":"status")", "json: *"},
      {R"({"cmd":1})", "json: *"},
      {R"({"cmd":"status","diagnostics":"yes"})", "json: *"},
      {R"({"cmd":"start","routingRules":"{}"})", "json: *"},
      {R"(["status"])", "json: *"},
      {"", "json: *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto req = ParseRequest(c.line);
    ASSERT_FALSE(req.ok());
    std::string want = c.message;
    // For decoder errors only the prefix before '*' is compared, so the rest of their wording may
    // change without breaking this test.
    if (!want.empty() && want.back() == '*') {
      EXPECT_THAT(req.error().message(), StartsWith(want.substr(0, want.size() - 1)));
    } else {
      EXPECT_EQ(req.error().message(), want);
    }
  }
}

TEST(EncodeResponseTest, KeysInOrderAndEmptyOnesLeftOut) {
  // Sets each member, so a changed order or a lost key shows in the single comparison.
  Response all;
  all.DiagnosticsAvailable = true;
  all.DiagnosticLogsBase64 = "QQ==";
  all.OK = true;
  all.State = "Failed";
  all.CoreVersion = "v1";
  all.Error = "e";
  all.ErrorCode = "start";
  all.RecoveryPending = true;
  EXPECT_EQ(EncodeResponse(all),
            R"({"diagnosticsAvailable":true,"diagnosticLogsBase64":"QQ==","ok":true,)"
            R"("state":"Failed","coreVersion":"v1","error":"e","errorCode":"start",)"
            R"("recoveryPending":true})"
            "\n");
  // A default Response still yields ok, the one member that is never left out.
  EXPECT_EQ(EncodeResponse(Response{}), "{\"ok\":false}\n");
}

TEST(EncodeResponseTest, EscapesTexts) {
  Response r;
  r.Error = "a<b>&\"q\"\\\n\x01\xff\u2028é";
  EXPECT_EQ(EncodeResponse(r),
            "{\"ok\":false,\"error\":\"a\\u003cb\\u003e\\u0026\\\"q\\\"\\\\\\n\\u0001\\ufffd"
            "\\u2028é\"}\n");
}

}  // namespace
}  // namespace korvix::ipc
