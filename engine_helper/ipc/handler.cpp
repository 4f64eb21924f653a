/*
 * Turns lines of JSON into engine calls and writes one reply for each non-blank line. ServeIO cuts
 * the byte stream into lines, handleLine parses one under mu_, and run hands it to the method for
 * its command. The lock spans all connections, so a slow start also delays a status asked
 * elsewhere. Two flags carry over between commands: recovery_pending_ blocks start and reload
 * until a stop succeeds, and verify_access_ keeps the debug choice of the latest start or reload.
 */
#include "engine_helper/ipc/handler.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine_helper/diagnostics/diagnostics.h"
#include "korvix/platform/folder.h"
#include "korvix/platform/known_folders.h"
#include "korvix/platform/tcp_listener.h"

namespace korvix::ipc {

namespace {

constexpr char kMarkerName[] = "cleanup.marker";

using engine_wire::HelperErrorCode;

Response Failure(std::string message, HelperErrorCode code, std::string state = {}) {
  Response r;
  r.OK = false;
  r.State = std::move(state);
  r.Error = std::move(message);
  r.ErrorCode = std::string(engine_wire::wireText(code));
  return r;
}

// u8string gives char8_t text whatever the native path encoding, and it has to be copied to become
// a plain string.
std::string Utf8Of(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

std::vector<std::string> DefaultMarkerDirs() {
  std::vector<std::string> dirs;
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  std::filesystem::path root = ec ? std::filesystem::path("/").make_preferred() : cwd.root_path();
  dirs.push_back(Utf8Of((root / "var" / "run").make_preferred()));
  std::string app = platform::SystemKnownFolders().UserAppData();
  if (!app.empty()) {
    dirs.push_back(platform::JoinPath(app, "korvix-divorovovu"));
    dirs.push_back(platform::JoinPath(app, "korvix-xrayengine"));
  }
  return dirs;
}

void ClearCleanupMarker(const std::string& dir) {
  if (dir.empty()) return;
  // A user may control these folders: the folder is opened without following a link and the
  // marker removed relative to that handle, so a folder swapped for a link never redirects the
  // delete elsewhere (and a link in the marker's place is removed itself). Failures are of no
  // consequence here.
  auto folder = platform::SystemFolders().Open(dir);
  if (!folder.ok()) return;
  (void)(*folder)->Remove(kMarkerName);
}

// Defaults are settled once, so ring_ and clear_marker_ are always set later, while the two
// journal callbacks may stay empty and are tested before use. A marker_dirs list that is set but
// empty is kept and means no folders. The engine and the ring are borrowed and must outlive the
// handler.
Handler::Handler(engine::Engine& engine, HandlerOptions options)
    : engine_(engine),
      ring_(options.ring != nullptr ? options.ring : &diagnostics::Default()),
      marker_dirs_(options.marker_dirs ? std::move(*options.marker_dirs) : DefaultMarkerDirs()),
      clear_marker_(options.clear_marker
                        ? std::move(options.clear_marker)
                        : std::function<void(const std::string&)>(ClearCleanupMarker)),
      journal_damaged_(std::move(options.journal_damaged)),
      set_aside_damaged_journal_(std::move(options.set_aside_damaged_journal)),
      recovery_pending_(options.RecoveryPending) {}

// Asked afresh at each failure, since a damaged record matters more to the caller than which
// command failed. Parse, asset path and DNS failures keep their own codes.
HelperErrorCode Handler::codeFor(HelperErrorCode code) const {
  return journal_damaged_ && journal_damaged_() ? HelperErrorCode::recoveryDamaged : code;
}

// Takes mu_, which is not recursive, so the command methods read recovery_pending_ directly
// instead of calling this.
bool Handler::RecoveryPending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recovery_pending_;
}

Error Handler::ServeIO(Reader& reader, Writer& writer) {
  // All three offsets count from the start of buf, with begin <= scanned <= end <= buf.size().
  std::vector<char> buf(kInitialBuffer);
  size_t begin = 0;    // start of the pending line
  size_t end = 0;      // end of the bytes read
  size_t scanned = 0;  // bytes after `begin` known to hold no line feed
  auto serve = [&](std::string_view line) -> Error {
    // Lines ending in "\r\n" work too, and a blank line gets no reply.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return {};
    return writer.Write(EncodeResponse(handleLine(line)));
  };
  for (;;) {
    while (scanned < end) {
      const void* nl = std::memchr(buf.data() + scanned, '\n', end - scanned);
      if (nl == nullptr) {
        scanned = end;
        break;
      }
      size_t pos = static_cast<size_t>(static_cast<const char*>(nl) - buf.data());
      // The view points into buf, so the line must be served before the bytes are moved or the
      // buffer grows.
      if (Error err = serve(std::string_view(buf.data() + begin, pos - begin)); !err.ok())
        return err;
      begin = scanned = pos + 1;
    }
    // For "a\nbc", serving "a" leaves begin 2, scanned 4 and end 4; moving "bc" to the front makes
    // them 0, 2 and 2, so those bytes are not searched again.
    if (begin > 0) {
      std::memmove(buf.data(), buf.data() + begin, end - begin);
      end -= begin;
      scanned -= begin;
      begin = 0;
    }
    // A full buffer holds no line feed: it doubles from 64 to 128 to 256 KiB, then the line is
    // refused. Growing first also keeps the read size above zero, as a read of 0 bytes would look
    // like the end of the input.
    if (end == buf.size()) {
      if (buf.size() >= kMaxBuffer) return Error::New("command line too long");
      buf.resize(std::min(buf.size() * 2, kMaxBuffer));
    }
    auto n = reader.Read(buf.data() + end, buf.size() - end);
    if (!n.ok()) return n.error();
    if (*n == 0) {
      // A last line without a line feed is still served; begin is 0 here after the move above.
      if (end > 0) return serve(std::string_view(buf.data(), end));
      return {};
    }
    end += *n;
  }
}

Error Handler::ServeConnection(platform::TcpConnection& connection) {
  struct Conn final : Reader, Writer {
    explicit Conn(platform::TcpConnection& c) : c(c) {}
    Result<std::size_t> Read(char* data, std::size_t size) override { return c.Read(data, size); }
    Error Write(std::string_view data) override { return c.WriteAll(data); }
    platform::TcpConnection& c;
  } conn(connection);
  return ServeIO(conn, conn);
}

Response Handler::handleLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(mu_);
  auto req = ParseRequest(line);
  // A malformed line is answered like any failed command, so the connection goes on to its next
  // line.
  if (!req.ok()) return Failure(req.error().message(), HelperErrorCode::cmd);
  return run(*req);
}

Response Handler::run(const Request& req) {
  if (req.Cmd == kCmdStop) return stop(req);
  if (req.Cmd == kCmdStart) return start(req, false);
  if (req.Cmd == kCmdReload) return start(req, true);
  if (req.Cmd == kCmdStatus) return status(req);
  // Whatever matches none of the tests above ends here, so a new command needs its own test before
  // this line.
  return prepare(req);
}

void Handler::NextVerifyAccess(const Request& req) {
  // Stop, status and prepare leave the flag as the last start or reload set it.
  if (req.Cmd == kCmdStart || req.Cmd == kCmdReload) verify_access_ = req.DebugLog;
}

// Changes verify_access_ without locking; handleLine already holds mu_ when start calls it.
engine::StartOptions Handler::startOpts(const Request& req) {
  NextVerifyAccess(req);
  engine::StartOptions o;
  o.ShareURL = req.ShareURL;
  o.OpID = req.OpID;
  o.Rules = rulesToRawMessages(req.RoutingRules);
  o.Global = req.RoutingMode == engine_wire::RoutingMode::global;
  o.LogLevel = (req.Diagnostics || verify_access_) ? "debug" : "info";
  o.KeepTunnel = false;
  return o;
}

Response Handler::stop(const Request& req) {
  Error err = engine_.Stop(req.OpID);
  // Only a failed stop with the reset's id gets here. If nothing was set aside, the first stop's
  // error stands; if setting aside fails, that error replaces it; otherwise the second stop
  // decides.
  if (!err.ok() && req.OpID == kRecoverOpId && set_aside_damaged_journal_) {
    // A damaged record fails every stop; the user's reset sets it aside and stops again.
    Result<bool> aside = set_aside_damaged_journal_();
    if (!aside.ok()) {
      err = aside.error();
    } else if (*aside) {
      ring_->Write("helper", "damaged recovery record set aside");
      err = engine_.Stop(req.OpID);
    }
  }
  if (!err.ok()) return Failure(err.message(), codeFor(HelperErrorCode::stop));
  // Any successful stop lifts the block, not just the reset's.
  recovery_pending_ = false;
  Response r;
  r.OK = true;
  r.State = engine_.GetStatus().State;
  return r;
}

Response Handler::start(const Request& req, bool reload) {
  // Refused before the ring or verify_access_ is touched, so a blocked start leaves both as they
  // were.
  if (recovery_pending_)
    return Failure("network recovery unverified", codeFor(HelperErrorCode::recoveryPending));
  ring_->Begin(req.DebugLog);
  // The share link appears as the text RegisterShareLink returns, not as the raw URL.
  ring_->Write("helper", reload ? "reload op=" + req.OpID
                                : "start op=" + req.OpID +
                                      " share=" + ring_->RegisterShareLink(req.ShareURL));
  engine::StartOptions opts = startOpts(req);
  Error err = reload ? engine_.ReloadOpts(std::move(opts)) : engine_.StartOpts(opts);
  if (!err.ok()) {
    return Failure(err.message(),
                   codeFor(reload ? HelperErrorCode::reload : HelperErrorCode::start),
                   engine_.GetStatus().State);
  }
  Response r;
  r.OK = true;
  r.State = std::string(engine::kRunning);
  return r;
}

Response Handler::status(const Request& req) {
  Response r;
  r.DiagnosticsAvailable = true;
  if (req.Diagnostics) r.DiagnosticLogsBase64 = ring_->SnapshotBase64For(req.DebugLog);
  // One snapshot supplies state and error fields, so they belong together. OK is true even when
  // the engine reports an error, because the query itself succeeded.
  engine::Status s = engine_.GetStatus();
  r.OK = true;
  r.State = s.State;
  r.CoreVersion = engine_.CoreVersion();
  r.Error = s.ErrorMessage;
  r.ErrorCode = s.ErrorCode;
  r.RecoveryPending = recovery_pending_;
  return r;
}

Response Handler::prepare(const Request& req) {
  // Checked before the engine is called, so a refused request changes nothing.
  if (!req.AssetsDir.empty())
    return Failure("caller asset paths forbidden", HelperErrorCode::assets);
  if (Error err = engine_.Prepare(); !err.ok()) {
    return Failure(err.message(), codeFor(HelperErrorCode::prepare), engine_.GetStatus().State);
  }
  if (req.FlushDNS) {
    return Failure("DNS cache refresh failed", HelperErrorCode::dns, engine_.GetStatus().State);
  }
  // Reached only when every earlier step passed; an early return leaves the markers in place.
  for (const std::string& dir : marker_dirs_) clear_marker_(dir);
  Response r;
  r.OK = true;
  r.State = engine_.GetStatus().State;
  r.CoreVersion = engine_.CoreVersion();
  return r;
}

}  // namespace korvix::ipc
