/*
 * Turns one request line into a checked Request and a Response into one reply line. Parsing reads
 * the fields first, then normalises the command, and only then applies the rules that depend on
 * it. Encoding builds the text by hand so that key order and omitted members stay fixed.
 */
#include "engine_helper/ipc/protocol.h"

#include "support/json/json.h"
#include "support/quote/quote.h"
#include "support/text/text.h"

namespace korvix::ipc {

Result<Request> ParseRequest(std::string_view line) {
  auto reader = json::ObjectReader::Parse(line, json::Mode::kLenient);
  if (!reader.ok()) return reader.error();
  namespace key = engine_wire::request;
  Request req;
  std::string routing_mode;
  json::ObjectReader& r = *reader;
  // The braced list runs all the reads before the loop starts, and the first error in list order
  // is returned. With both cmd and diagnostics mistyped, the error for cmd is reported.
  for (Error err :
       {r.String(key::kCmd, &req.Cmd), r.String(key::kOpId, &req.OpID),
        r.String(key::kShareUrl, &req.ShareURL),
        r.StringList(key::kRoutingRules, &req.RoutingRules),
        r.String(key::kRoutingMode, &routing_mode), r.Bool(key::kDiagnostics, &req.Diagnostics),
        r.Bool(key::kDebugLog, &req.DebugLog), r.String(key::kAssetsDir, &req.AssetsDir),
        r.Bool(key::kFlushDns, &req.FlushDNS)}) {
    if (!err.ok()) return err;
  }
  req.RoutingMode = engine_wire::routingModeOfRequest(text::TrimSpace(routing_mode));
  // Must precede the comparisons below, which are exact: " StAtUs " becomes "status".
  req.Cmd = text::ToLower(text::TrimSpace(req.Cmd));
  // Tested before the unknown-command check, which would otherwise refuse these names with its own
  // message.
  if (req.Cmd == engine_wire::method::kUpdateArtifact ||
      req.Cmd == engine_wire::method::kUninstallSelf) {
    return Error::New("forbidden command " + quote::Quote(req.Cmd));
  }
  if (req.Cmd != kCmdStop && req.Cmd != kCmdStart && req.Cmd != kCmdReload &&
      req.Cmd != kCmdStatus && req.Cmd != kCmdPrepare) {
    return Error::New("unknown command " + quote::Quote(req.Cmd));
  }
  if (req.FlushDNS && req.Cmd != kCmdPrepare) return Error::New("flushDns requires prepare");
  return req;
}

namespace {
// Skips empty values. A length above 1 means that something follows the opening brace, so a comma
// is due. The key is written unescaped.
void AppendMember(std::string& out, std::string_view key, std::string_view value) {
  if (value.empty()) return;
  if (out.size() > 1) out += ',';
  out += '"';
  out += key;
  out += "\":";
  json::AppendQuoted(out, value);
}
void AppendTrue(std::string& out, std::string_view key, bool value) {
  if (!value) return;
  if (out.size() > 1) out += ',';
  out += '"';
  out += key;
  out += "\":true";
}
}  // namespace

std::string EncodeResponse(const Response& r) {
  namespace key = engine_wire::response;
  std::string out = "{";
  AppendTrue(out, key::kDiagnosticsAvailable, r.DiagnosticsAvailable);
  AppendMember(out, key::kDiagnosticLogsBase64, r.DiagnosticLogsBase64);
  // ok is written even when false, so it needs its own comma test: "{" gets none, a preceding
  // member does.
  if (out.size() > 1) out += ',';
  out += '"';
  out += key::kOk;
  out += r.OK ? "\":true" : "\":false";
  AppendMember(out, key::kState, r.State);
  AppendMember(out, key::kCoreVersion, r.CoreVersion);
  AppendMember(out, key::kError, r.Error);
  AppendMember(out, key::kErrorCode, r.ErrorCode);
  AppendTrue(out, key::kRecoveryPending, r.RecoveryPending);
  out += "}\n";
  return out;
}

// Keeps order and duplicates and does not check that a text is valid JSON.
std::vector<std::string> rulesToRawMessages(const std::vector<std::string>& rules) {
  std::vector<std::string> out;
  out.reserve(rules.size());
  for (const std::string& rule : rules) {
    if (!rule.empty()) out.push_back(rule);
  }
  return out;
}

}  // namespace korvix::ipc
