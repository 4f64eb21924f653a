/*
 * Keeps a bounded log of connection attempts and turns the newest into a report file. begin opens
 * a session, line and api add to it, and end closes it; text that comes with no session open is
 * dropped, while a closed session stays available for sharing. The export copies that session,
 * reads the native logs, attaches them only if their single owner line names the same op id, and
 * writes the result. Values and lines pass the diagnostic filters on the way in, and session lines
 * pass again on the way out.
 */
#include "app/shell/debug/connect_diag.h"

#include "app/async/combinators.h"
#include "app/business/models/connection_phase.h"
#include "app/shell/debug/diag_filters.h"
#include "korvix/platform/known_folders.h"
#include "support/text/text.h"

namespace korvix::diag {
namespace {

// Any value other than "physical" is written as "process", so the caller's raw text never reaches
// a line.
std::string Transport(const std::string& t) { return t == "physical" ? "physical" : "process"; }

bool IsSessionChar(char c) {
  return text::IsAsciiAlnum(c) || c == '.' || c == '_' || c == ':' || c == '-';
}

// The value of a line that is exactly "engine-session=" + 1..128 session characters.
std::optional<std::string> EngineSessionOf(std::string_view line) {
  constexpr std::string_view kPrefix = "engine-session=";
  // On a line shorter than the prefix, substr returns what there is, so the comparison fails
  // without an error.
  if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view v = line.substr(kPrefix.size());
  if (v.empty() || v.size() > 128) return std::nullopt;
  for (char c : v) {
    // One character outside the set rejects the whole value; nothing is trimmed or repaired.
    if (!IsSessionChar(c)) return std::nullopt;
  }
  return std::string(v);
}

// The file-name form of a time stamp: without ":", "." and "T".
std::string FileStamp(std::chrono::system_clock::time_point t) {
  // Windows does not allow ":" in file names.
  std::string out;
  for (char c : diagTimestamp(t)) {
    if (c != ':' && c != '.' && c != 'T') out.push_back(c);
  }
  return out;
}

}  // namespace

ConnectDiagLog::ConnectDiagLog(Clock now) : now_(std::move(now)) {}

// Only the last session can be open, so a single flag is enough.
ConnectDiagSession* ConnectDiagLog::open() { return open_ ? &sessions_.back() : nullptr; }

// Starting a new session while one is open leaves the earlier one without an end time or outcome.
void ConnectDiagLog::begin(const std::string& apiEnv, const std::string& deviceId,
                           const std::string& nodeLabel, const std::string& opId,
                           const std::string& routingMode, const std::string& appVersion) {
  ConnectDiagSession s;
  s.started = now_();
  // Kept in filtered form, and it is this form that line and end compare an owner with.
  s.opId = safeToken(opId);
  s.node = safeNodeLabel(nodeLabel);
  sessions_.push_back(std::move(s));
  while (sessions_.size() > kMaxSessions) sessions_.pop_front();
  // Raised before the first line below, since line drops text while no session is open.
  open_ = true;
  const ConnectDiagSession& cur = sessions_.back();
  line("begin opId=" + cur.opId + " node=" + cur.node);
  line("env platform=" + safeToken(diagPlatformName()));
  if (!apiEnv.empty()) line("env apiEnv=" + safeToken(apiEnv));
  line("env appId=" + safeToken("4"));
  line("env os=" + safeToken(diagPlatformName()));
  if (!appVersion.empty()) line("env version=" + safeToken(appVersion));
  if (!deviceId.empty()) {
    // The whole id goes through the filter before it is cut: a UUID id is redacted, never shown
    // by its first digits.
    const std::string id = safeToken(deviceId);
    line("env imeiPrefix=" + (id == "redacted" ? id : id.substr(0, 8)));
  }
  if (!routingMode.empty()) line("env routingMode=" + safeToken(routingMode));
}

// Without an owner the text goes to whichever session is open; with one, a late line from an
// earlier attempt is dropped.
void ConnectDiagLog::line(const std::string& text, const std::optional<std::string>& owner) {
  ConnectDiagSession* s = open();
  if (!s) return;
  if (owner && *owner != s->opId) return;
  std::string recorded = diagTimestamp(now_()) + " KorvixConnect " + text;
  if (!acceptVerifyLine(recorded)) return;
  s->lines.push_back(std::move(recorded));
  while (s->lines.size() > kMaxLines) s->lines.pop_front();
}

void ConnectDiagLog::end(const std::string& code, const std::string& outcome,
                         const std::string& owner) {
  ConnectDiagSession* s = open();
  // A late end from an earlier attempt cannot close the session of a newer one.
  if (!s || s->opId != owner) return;
  s->ended = now_();
  s->outcome = safeToken(outcome);
  // An empty code leaves errorCode unset: an outcome of "connected" then gives "end
  // outcome=connected" with no code part.
  if (!code.empty()) s->errorCode = safeToken(code);
  std::string text = "end outcome=" + *s->outcome;
  if (s->errorCode) text += " code=" + *s->errorCode;
  line(text);
  // Lowered only after the end line is written, which still needs an open session.
  open_ = false;
}

void ConnectDiagLog::api(const ApiRequestRecord& request) {
  line("api method=" + request.method + " path=" + safeApiPath(request.path) +
       " transport=" + Transport(request.transport));
}

const ConnectDiagSession* ConnectDiagLog::latestForShare() const {
  return sessions_.empty() ? nullptr : &sessions_.back();
}

std::string ConnectDiagLog::exportSession(const ConnectDiagSession& s) const {
  // The header has a fixed set of lines in a fixed order; a value that is not there leaves an
  // empty one, such as "ended=" for a session still running.
  std::string out = "korvix-connect-diag\n";
  out += "started=" + diagTimestamp(s.started) + "\n";
  out += "ended=" + (s.ended ? diagTimestamp(*s.ended) : std::string()) + "\n";
  out += "opId=" + s.opId + "\n";
  out += "node=" + s.node + "\n";
  out += "outcome=" + s.outcome.value_or("") + "\n";
  out += "errorCode=" + s.errorCode.value_or("") + "\n";
  out += "---\n";
  for (const std::string& l : s.lines) {
    if (acceptVerifyLine(l)) out += l + "\n";
  }
  return out;
}

bool shouldPromptConnectDiagShare(const std::string& code) {
  using namespace business::connection_error;
  // Only these three codes prompt the user to share; any other gives false.
  return code == kConnectFailed || code == kStopFailed || code == kEngineUnavailable;
}

std::string connectDiagDisplayName(const std::string& path) {
  // Both separators count, whatever the platform. "a/b.txt" gives "b.txt", a bare name comes back
  // unchanged, and a path ending in a separator gives an empty name.
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Returns either the logs under a heading or one sentence that says why they were left out. The
// tests go from failed collection to a changed connection to the owner.
std::string nativeDiagnosticsPart(const ConnectDiagSession& session, const NativeLogs& logs,
                                  bool stillLatest) {
  if (!logs.ok) return "Native diagnostics omitted: collection failed.\n";
  if (!stillLatest) {
    return "Native diagnostics omitted: connection changed during export; retry.\n";
  }
  std::vector<std::string> owners;
  size_t start = 0;
  const std::string& t = logs.text;
  // The bound includes the end position, so empty text and text ending in a newline yield one last
  // empty line, which is no owner line.
  while (start <= t.size()) {
    size_t nl = t.find('\n', start);
    std::string_view l =
        std::string_view(t).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (auto v = EngineSessionOf(l)) owners.push_back(*v);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // Exactly one owner line is required: two of them, even with the same value, leave the owner
  // undecided, as does "unknown".
  if (owners.size() == 1 && owners[0] != "unknown") {
    if (owners[0] == session.opId) {
      return "--- native / engine diagnostics (matched connection) ---\n" + logs.text;
    }
    return "Native diagnostics omitted: engine belongs to a different connection.\n";
  }
  return "Native diagnostics omitted: connection owner unavailable (older service or no engine "
         "attempt).\n";
}

const char* diagPlatformName() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#else
  return "linux";
#endif
}

async::Task<std::optional<SavedDiagReport>> shareLatestConnectDiag(DiagExportDeps deps) {
  const ConnectDiagSession* latest = deps.log.latestForShare();
  if (!latest) co_return std::nullopt;
  // Copied because the log may change during the wait below, and a begin in that time can drop the
  // session the pointer refers to.
  const ConnectDiagSession session = *latest;
  NativeLogs logs;
  try {
    // Limited to five seconds, so that a reader which does not answer cannot hold up the report;
    // the session part is still written.
    std::string raw = co_await async::withTimeout(deps.readNativeLogs(), std::chrono::seconds(5),
                                                  "diagnosticLogs");
    logs = NativeLogs{true, sanitizeDiagnosticText(raw)};
  } catch (const std::exception&) {
    logs = NativeLogs{true, "native diagnostic logs unavailable"};
  }
  const ConnectDiagSession* now_latest = deps.log.latestForShare();
  // The start time is compared as well as the op id, so a newer session with the same id is not
  // taken for this one.
  bool still =
      now_latest && now_latest->started == session.started && now_latest->opId == session.opId;
  std::string report =
      deps.log.exportSession(session) + "\n" + nativeDiagnosticsPart(session, logs, still);
  // Without a downloads folder the report goes into a uniquely named folder under the temporary
  // one.
  std::string folder = deps.downloadsFolder.empty()
                           ? platform::JoinPath(deps.tempFolder, deps.uniqueTempFolderName())
                           : platform::JoinPath(deps.downloadsFolder, "Korvix");
  std::string name = "korvix-connect-diag-" + FileStamp(deps.now()) + ".txt";
  // A failed write throws to the caller, whereas a failure to open the folder afterwards only
  // leaves folderOpened false, as the report is already saved.
  SavedDiagReport saved{deps.writeExclusive(folder, name, report), false};
  try {
    saved.folderOpened = deps.openFolder(folder);
  } catch (...) {
  }
  co_return saved;
}

std::optional<std::string> verifyApiLine(const ApiRequestRecord& request) {
  std::string l = "KorvixVerify step=api path=" + safeApiPath(request.path) +
                  " transport=" + Transport(request.transport);
  // A line the filter rejects is given up whole, and the caller gets an empty optional.
  if (!acceptVerifyLine(l)) return std::nullopt;
  return l;
}

std::optional<std::string> verifyPingLine(bool passed, std::optional<int64_t> ms) {
  std::string l = std::string("KorvixVerify step=ping transport=physical verdict=") +
                  (passed ? "pass" : "fail");
  // The time is optional: a pass with 42 ends in "verdict=pass ms=42", and one without a time ends
  // after the verdict.
  if (ms) l += " ms=" + std::to_string(*ms);
  if (!acceptVerifyLine(l)) return std::nullopt;
  return l;
}

}  // namespace korvix::diag
