/*
 * Checks the filters mostly through tables of input and exact expected output, so that a changed
 * rule shows up as a changed string. One test goes further and holds the export against the engine
 * helper's own predicates: a secret name the helper recognises but the export lets through fails
 * here.
 */
#include "app/shell/debug/diag_filters.h"

#include <gtest/gtest.h>

#include "engine_helper/diagnostics/links.h"
#include "engine_helper/diagnostics/scan.h"
#include "support/secrets/secret_keys.h"
#include "support/text/text.h"

namespace korvix::diag {
namespace {

TEST(DiagFilters, AcceptAndTokens) {
  EXPECT_TRUE(acceptVerifyLine("begin opId=ui-1-2 node=HK"));
  // Each entry holds one forbidden piece, some in upper case, since the search ignores case.
  for (const char* bad : {"x VLESS://a@b", "id 123e4567-e89b-12d3-a456-426614174000 y", "PBK=abc",
                          "sid=1", "ECH=", "K-Token: t", "node_url"}) {
    EXPECT_FALSE(acceptVerifyLine(bad)) << bad;
  }
  const std::pair<const char*, const char*> tokens[] = {
      {"  ui-1734-3 ", "ui-1734-3"},
      {"", "unknown"},
      {"   ", "unknown"},
      {"a b", "redacted"},
      {"x/y", "redacted"},
      {"a.b_c+d:e-f", "a.b_c+d:e-f"},
      {"123e4567-e89b-12d3-a456-426614174000", "redacted"},
  };
  for (auto [in, want] : tokens) EXPECT_EQ(safeToken(in), want) << in;
}

TEST(DiagFilters, NodeLabels) {
  EXPECT_EQ(safeNodeLabel(""), "unknown");
  EXPECT_EQ(safeNodeLabel("Hong Kong 01"), "Hong_Kong_01");
  EXPECT_EQ(safeNodeLabel("a\nb"), "a_b");
  EXPECT_EQ(safeNodeLabel("香港（高速）"), "香港_高速_");  // CJK letters stay, punctuation does not
  EXPECT_EQ(safeNodeLabel(std::string(60, 'x')), std::string(40, 'x'));
  EXPECT_EQ(safeNodeLabel("node vless://u@h"), "redacted");
  // The literal is split because b is a hexadecimal digit and would otherwise be read as part of
  // the \xA8 escape.
  EXPECT_EQ(safeNodeLabel("a\xE2\x80\xA8"
                          "b"),
            "a_b");
  EXPECT_EQ(safeApiPath("node/group"), "node/group");
  EXPECT_EQ(safeApiPath("node/../x"), "redacted");
  EXPECT_EQ(safeApiPath("Node/Group"), "redacted");
  EXPECT_EQ(nodeRowKey("ab12"), "node_row:ab12");
}

TEST(DiagFilters, SanitizeTable) {
  // Several rows mark limits: a replaced authorization value stops at the line break, vless has no
  // default port to add, and the engine-session line passes unchanged, which nativeDiagnosticsPart
  // needs to find the owner.
  const std::pair<const char*, const char*> cases[] = {
      {"dial https://api.example.com/v1/x ok", "dial api.example.com:443 ok"},
      {"GET http://h.example/x", "GET h.example:80"},
      {"to socks5://127.0.0.1:1080/x", "to 127.0.0.1:1080"},
      {"peer ws://[::1]:8080/p", "peer [::1]:8080"},
      {"vless://abc@host.example?x=1", "host.example"},
      {"bad http:///nohost", "bad [redacted-url]"},
      {"u=123E4567-E89B-12D3-A456-426614174000 end", "u=[redacted-id] end"},
      {"Authorization: Bearer abc\nnext", "[redacted-authorization]\nnext"},
      {"pid=42 running", "p[redacted-secret]"},
      {"k-token = t0k3n", "[redacted-secret]"},
      {"shortIds: a,b", "[redacted-secret]"},
      {"config {\"a\":1}", "[redacted-secret-line]"},
      {"  \"password\" : x", "[redacted-secret-line]"},
      {"engine-session=ui-1-2", "engine-session=ui-1-2"},
      {"line one\nline two", "line one\nline two"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(sanitizeDiagnosticText(in), want) << in;
}

// The export reads what the helper stored; whatever name the helper treats as secret, in a line
// or as a configuration member, the export must not let through either.
TEST(DiagFilters, ExportRedactsEveryNameTheHelperDoes) {
  std::vector<std::string> names;
  for (const auto& key : secrets::kSecretKeys) {
    names.emplace_back(key.name);
    // The upper-case copy is tested as well, as far as the helper's predicates accept it.
    names.push_back(text::AsciiToUpper(key.name));
  }
  for (const std::string& name : names) {
    if (diagnostics::links::IsSecretMemberName(name)) {
      // The line has no brace, so only the quoted name followed by ":" can condemn it.
      const std::string line = "  \"" + name + "\" : \"v4lue\"";
      EXPECT_EQ(sanitizeDiagnosticText(line), "[redacted-secret-line]") << line;
    }
    if (diagnostics::scan::IsSecretKey(name)) {
      const std::string out = sanitizeDiagnosticText("x " + name + "= v4lue");
      EXPECT_EQ(out.find("v4lue"), std::string::npos) << name << " gave " << out;
      // The marker must follow "x " directly, so the match began at the first letter of the name.
      // A shorter key found further inside would leave the letters before it, as "pid" leaves p.
      // The open prefix admits either kind of marker.
      EXPECT_EQ(out.rfind("x [redacted-", 0), 0u) << name << " gave " << out;
    }
  }
}

TEST(DiagFilters, Timestamps) {
  using namespace std::chrono;
  system_clock::time_point t{microseconds(1772352942123000LL)};  // 2026-03-01T08:15:42.123Z
  EXPECT_EQ(diagTimestamp(t), "2026-03-01T08:15:42.123Z");
  // The extra 456 microseconds add three digits; without them nothing is printed, not even zeros.
  EXPECT_EQ(diagTimestamp(t + microseconds(456)), "2026-03-01T08:15:42.123456Z");
}

}  // namespace
}  // namespace korvix::diag
