// Filters that keep share links, UUIDs, tokens and node URLs out of every diagnostic line and
// export. Hand-written scanners: the inputs come from the engine and the service.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace korvix::diag {

// False when the text holds "vless://", a UUID, "pbk=", "sid=", "ech=", "k-token" or
// "node_url" (ignoring case).
bool acceptVerifyLine(std::string_view text);

// Trimmed; "unknown" when empty; unchanged when it passes acceptVerifyLine and holds only
// A-Z a-z 0-9 . _ + : -; else "redacted".
std::string safeToken(std::string_view text);
// One line of at most 40 characters of letters, digits (any script), "_", blank, ".", ":", "-".
std::string safeNodeLabel(std::string_view text);
// Lower-case letters, digits and _ . / - without ".."; else "redacted".
std::string safeApiPath(std::string_view path);

// The engine's diagnostics made safe to export: URLs become host and port, UUIDs, authorization
// values and secret-named values are redacted, and JSON-looking lines are dropped.
std::string sanitizeDiagnosticText(std::string_view text);

// UTC, "T" between date and time, milliseconds, three more digits when the microseconds are not
// zero, and "Z".
std::string diagTimestamp(std::chrono::system_clock::time_point t);

// "node_row:" + text: the semantic id of a node row in the node picker.
std::string nodeRowKey(std::string_view text);

}  // namespace korvix::diag
