#include "engine_helper/ipc/protocol.h"

#include "support/json/json.h"
#include "support/quote/quote.h"
#include "support/text/text.h"

namespace korvix::ipc {

Result<Request> ParseRequest(std::string_view line) {
  auto reader = json::ObjectReader::Parse(line, json::Mode::kLenient);
  if (!reader.ok()) return reader.error();
  Request req;
  json::ObjectReader& r = *reader;
  for (Error err :
       {r.String("cmd", &req.Cmd), r.String("opId", &req.OpID), r.String("shareUrl", &req.ShareURL),
        r.StringList("routingRules", &req.RoutingRules), r.String("routingMode", &req.RoutingMode),
        r.Bool("diagnostics", &req.Diagnostics), r.Bool("debugLog", &req.DebugLog),
        r.String("assetsDir", &req.AssetsDir), r.Bool("flushDns", &req.FlushDNS)}) {
    if (!err.ok()) return err;
  }
  req.Cmd = text::ToLower(text::TrimSpace(req.Cmd));
  if (req.Cmd == "update_artifact" || req.Cmd == "uninstall_self") {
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
  std::string out = "{";
  AppendTrue(out, "diagnosticsAvailable", r.DiagnosticsAvailable);
  AppendMember(out, "diagnosticLogsBase64", r.DiagnosticLogsBase64);
  if (out.size() > 1) out += ',';
  out += r.OK ? "\"ok\":true" : "\"ok\":false";
  AppendMember(out, "state", r.State);
  AppendMember(out, "coreVersion", r.CoreVersion);
  AppendMember(out, "error", r.Error);
  AppendMember(out, "errorCode", r.ErrorCode);
  AppendTrue(out, "recoveryPending", r.RecoveryPending);
  out += "}\n";
  return out;
}

std::vector<std::string> rulesToRawMessages(const std::vector<std::string>& rules) {
  std::vector<std::string> out;
  out.reserve(rules.size());
  for (const std::string& rule : rules) {
    if (!rule.empty()) out.push_back(rule);
  }
  return out;
}

}  // namespace korvix::ipc
