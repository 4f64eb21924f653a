// An in-memory record of the last connection attempts, from which a user whose connection failed
// can export a text file describing it. Nothing reaches disk before the user asks.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"

namespace korvix::diag {

struct ConnectDiagSession {
  std::chrono::system_clock::time_point started;
  std::string opId;
  std::string node;
  std::deque<std::string> lines;  // oldest first, at most kMaxLines
  std::optional<std::chrono::system_clock::time_point> ended;
  std::optional<std::string> outcome;
  std::optional<std::string> errorCode;
};

struct ApiRequestRecord {
  std::string method;
  std::string path;
  std::string transport;  // "physical" or anything else
};

class ConnectDiagLog {
 public:
  static constexpr size_t kMaxSessions = 3;
  static constexpr size_t kMaxLines = 256;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit ConnectDiagLog(Clock now = [] { return std::chrono::system_clock::now(); });

  void begin(const std::string& apiEnv, const std::string& deviceId, const std::string& nodeLabel,
             const std::string& opId, const std::string& routingMode,
             const std::string& appVersion);
  void line(const std::string& text, const std::optional<std::string>& owner = std::nullopt);
  void end(const std::string& code, const std::string& outcome, const std::string& owner);
  void api(const ApiRequestRecord& request);

  // The open session, else the newest recorded one; null when there is none.
  const ConnectDiagSession* latestForShare() const;
  std::string exportSession(const ConnectDiagSession& session) const;
  const std::deque<ConnectDiagSession>& sessions() const { return sessions_; }

 private:
  ConnectDiagSession* open();
  Clock now_;
  std::deque<ConnectDiagSession> sessions_;
  bool open_ = false;  // the newest session is open
};

// Whether the home page offers the export after a failure with this code.
bool shouldPromptConnectDiagShare(const std::string& code);
// The last path component after "\" or "/".
std::string connectDiagDisplayName(const std::string& path);

// The engine's "diagnosticLogs" text as the export may carry it.
struct NativeLogs {
  bool ok = false;
  std::string text;  // sanitised when ok
};

// The native part of the export for `session`, given the engine's logs and whether the session
// is still the latest one.
std::string nativeDiagnosticsPart(const ConnectDiagSession& session, const NativeLogs& logs,
                                  bool stillLatest);

struct DiagExportDeps {
  ConnectDiagLog& log;
  // Reads "diagnosticLogs" from the engine; the text is sanitised by the caller of this function.
  std::function<async::Task<std::string>()> readNativeLogs;
  std::string downloadsFolder;  // "" when it cannot be resolved
  std::string tempFolder;
  // Creates `name` with `content` in `folder` (made with its parents), never through a link and
  // never over an existing file; returns the full path or throws.
  std::function<std::string(const std::string& folder, const std::string& name,
                            const std::string& content)>
      writeExclusive;
  std::function<std::string()> uniqueTempFolderName;  // "korvix-diag-..." under tempFolder
  // Opens the folder in the system's file browser; whether a program took it. Failures are not
  // errors of the export.
  std::function<bool(const std::string& folder)> openFolder;
  ConnectDiagLog::Clock now;
};

// A written report: the file's full path and whether its folder was opened for the user.
struct SavedDiagReport {
  std::string path;
  bool folderOpened = false;
};

// Writes the newest session's report and opens its folder; nullopt when there is nothing to
// export.
async::Task<std::optional<SavedDiagReport>> shareLatestConnectDiag(DiagExportDeps deps);

// The platform the report names in its "env platform=" and "env os=" lines.
const char* diagPlatformName();

// "KorvixVerify ..." lines for the debug console; nullopt when the line may not be printed.
std::optional<std::string> verifyApiLine(const ApiRequestRecord& request);
std::optional<std::string> verifyPingLine(bool passed, std::optional<int64_t> ms);

}  // namespace korvix::diag
