/*
 * Runs network recovery as a fixed sequence and reports each step as a plugin event.
 * RunNetworkRecovery opens the transition and guards Steps, which readies the helper, sends stop
 * and then prepare, and gives up with an error answer at the first of these that fails. Only then
 * does the sequence reach CleanupRecoveryMarkers, which puts its shortfalls into the summary text
 * instead of failing. The helper, files and resolver are reached through RecoveryDeps.
 */
#include "engine_plugin/recovery/recovery.h"

#include "engine_plugin/core/plugin_events.h"
#include "support/engine_wire/engine_wire.h"
#include "support/text/text.h"

namespace korvix_engine {
namespace {

void Event(const std::string& text) { ReportPluginEvent(text); }

using korvix::engine_wire::EngineErrorCode;
using korvix::engine_wire::wireText;
namespace method = korvix::engine_wire::method;

EngineCommandRequest Command(std::string_view command, const char* op_id) {
  EngineCommandRequest request;
  request.command = std::string(command);
  request.opId = op_id;
  return request;
}

// The error code is the same for every failure; only `message` tells which step gave up.
void Fail(korvix::toolkit::MethodResult& result, const char* message) {
  result.Error(std::string(wireText(EngineErrorCode::recoverFailed)), message);
}

// Closes the transition after the answer has been handed over, however the body ends.
class TransitionBracket {
 public:
  explicit TransitionBracket(const RecoveryDeps& deps) : deps_(deps) { deps_.begin_transition(); }
  ~TransitionBracket() { deps_.end_transition(); }
  TransitionBracket(const TransitionBracket&) = delete;
  TransitionBracket& operator=(const TransitionBracket&) = delete;

 private:
  // Held by reference, so the dependencies must outlive the bracket.
  const RecoveryDeps& deps_;
};

void Steps(const RecoveryDeps& deps, korvix::toolkit::MethodResult& result) {
  std::string error;
  if (!deps.ensure_engine_running(&error)) {
    Event("recovery_engine_ready_failed");
    Fail(result, "engine unavailable");
    return;
  }
  Event("recovery_engine_ready_complete");

  Event("recovery_native_stop_begin");
  const korvix::Result<EngineIpcResponse> stop = deps.send(Command(method::kStop, "recover"));
  // Covers two failures: no reply line was read, or the helper replied with "ok" false. The order
  // matters, as the reply may be read only when there is one.
  if (!stop.ok() || !stop->ok) {
    Event("recovery_native_stop_failed");
    Fail(result, "engine stop failed");
    return;
  }
  // Noted before prepare is sent, because the stop has already changed the tunnel state even if
  // prepare then fails.
  deps.note_state_change();
  Event("recovery_native_stop_complete");

  Event("recovery_prepare_begin");
  const korvix::Result<EngineIpcResponse> prepare = deps.send(Command(method::kPrepare, ""));
  if (!prepare.ok() || !prepare->ok) {
    Event("recovery_prepare_failed");
    Fail(result, "engine prepare failed");
    return;
  }
  deps.note_state_change();
  Event("recovery_prepare_complete");
  Event("recovery_cleanup_begin");

  // Comes after both commands succeeded, so a failed stop or prepare leaves the markers in place.
  const std::string summary = CleanupRecoveryMarkers(deps);
  Event(summary.rfind("ok", 0) == 0 ? "recovery_cleanup_complete outcome=success"
                                    : "recovery_cleanup_complete outcome=partial");
  result.Success(korvix::toolkit::EncodableValue(summary));
}

}  // namespace

std::u16string JoinWidePath(std::u16string_view folder, std::u16string_view name,
                            char16_t separator) {
  // Also protects the back() call below, which is undefined on an empty string.
  if (folder.empty()) return std::u16string(name);
  std::u16string out(folder);
  if (out.back() != u'\\' && out.back() != u'/') out.push_back(separator);
  out.append(name);
  return out;
}

void DeleteRecoveryMarker(const RecoveryDeps& deps, const std::u16string& path,
                          std::string_view marker, int* counter) {
  const korvix::Error e = deps.delete_file(korvix::text::Utf16ToUtf8(path));
  std::string event = "recovery_marker marker=" + std::string(marker);
  if (e.ok()) {
    if (counter) ++*counter;
    Event(event + " result=deleted");
    return;
  }
  // An absent file is told apart from a failed deletion in the event only; neither adds to the
  // counter.
  const char* result =
      e.kind() == korvix::ErrorKind::kNotFound ? " result=absent" : " result=failed";
  Event(event + result + " winError=" + std::to_string(e.system_code()));
}

std::string CleanupRecoveryMarkers(const RecoveryDeps& deps) {
  int deleted = 0;
  const std::string root = deps.helper_folders_root();
  const std::optional<std::u16string> wide = korvix::text::TryUtf8ToUtf16(root);
  // Without the test for an empty root, the joined paths would be relative and the deletion would
  // act on the current directory. A root that isn't valid UTF-8 or exceeds 260 UTF-16 units is
  // skipped too; the flush below still runs.
  if (root.empty() || !wide || wide->size() > 260) {
    Event("recovery_marker_directory_unavailable");
  } else {
    const char16_t sep = deps.separator;
    DeleteRecoveryMarker(
        deps, JoinWidePath(JoinWidePath(*wide, u"korvix-xrayengine", sep), u"cleanup.marker", sep),
        "engine", &deleted);
    DeleteRecoveryMarker(
        deps, JoinWidePath(JoinWidePath(*wide, u"korvix-divorovovu", sep), u"cleanup.marker", sep),
        "helper", &deleted);
  }
  Event("recovery_dns_flush_begin");
  const bool flushed = deps.resolver.Flush();
  Event(flushed ? "recovery_dns_flush_complete" : "recovery_dns_flush_failed");
  // The first word follows the flush alone, and the markers show only as a count: one deleted
  // marker and a good flush give "ok markers=1 dns=flushed".
  return std::string(flushed ? "ok" : "partial") + " markers=" + std::to_string(deleted) +
         (flushed ? " dns=flushed" : " dns=failed");
}

void RunNetworkRecovery(const RecoveryDeps& deps, korvix::toolkit::MethodResult& result) {
  // Declared outside the try block so that it is still open while the handler answers; the
  // transition then ends after the error answer too.
  TransitionBracket bracket(deps);
  Event("recovery_engine_ready_begin");
  try {
    Steps(deps, result);
  } catch (...) {
    Event("recovery_exception");
    Fail(result, "native recovery exception");
  }
}

}  // namespace korvix_engine
