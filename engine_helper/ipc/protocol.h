// The engine command protocol: one JSON object a line each way. Requests are decoded leniently
// (key names matched ignoring case, unknown keys ignored, the last repeated key wins); replies are
// written compactly, keys in a fixed order, with the escapes of the helper's wire format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error/error.h"

namespace korvix::ipc {

inline constexpr std::string_view kCmdPrepare = "prepare";
inline constexpr std::string_view kCmdStart = "start";
inline constexpr std::string_view kCmdReload = "reload";
inline constexpr std::string_view kCmdStop = "stop";
inline constexpr std::string_view kCmdStatus = "status";

struct Request {
  std::string Cmd;  // trimmed and lower-cased by ParseRequest
  std::string OpID;
  std::string ShareURL;
  std::vector<std::string> RoutingRules;
  std::string RoutingMode;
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
