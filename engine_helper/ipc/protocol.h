// The engine command protocol: one JSON object a line each way. Requests are decoded leniently
// (key names matched ignoring case, unknown keys ignored, the last repeated key wins); replies are
// written compactly, keys in a fixed order, with the escapes of the helper's wire format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/engine_wire/engine_wire.h"
#include "support/error/error.h"

namespace korvix::ipc {

inline constexpr std::string_view kCmdPrepare = engine_wire::method::kPrepare;
inline constexpr std::string_view kCmdStart = engine_wire::method::kStart;
inline constexpr std::string_view kCmdReload = engine_wire::method::kReload;
inline constexpr std::string_view kCmdStop = engine_wire::method::kStop;
inline constexpr std::string_view kCmdStatus = engine_wire::method::kStatus;

struct Request {
  std::string Cmd;  // trimmed and lower-cased by ParseRequest
  std::string OpID;
  std::string ShareURL;
  std::vector<std::string> RoutingRules;
  // Global for "global" in any letter case around white space; rule for anything else.
  engine_wire::RoutingMode RoutingMode = engine_wire::RoutingMode::rule;
  bool Diagnostics = false;
  bool DebugLog = false;
  std::string AssetsDir;
  bool FlushDNS = false;
};

// Every member but OK is left out of the wire form when false or empty.
struct Response {
  bool DiagnosticsAvailable = false;
  std::string DiagnosticLogsBase64;
  bool OK = false;
  std::string State;
  std::string CoreVersion;
  std::string Error;
  std::string ErrorCode;
  bool RecoveryPending = false;
};

// Decodes and checks one line: the command must be one of the five, never a forbidden one, and
// "flushDns" goes with "prepare" only.
Result<Request> ParseRequest(std::string_view line);

// The reply's JSON followed by one line feed.
std::string EncodeResponse(const Response& response);

// The non-empty rule texts, in order, each passed on unchanged as one rule's raw JSON.
std::vector<std::string> rulesToRawMessages(const std::vector<std::string>& rules);

}  // namespace korvix::ipc
