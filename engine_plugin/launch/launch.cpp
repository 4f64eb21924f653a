#include "engine_plugin/launch/launch.h"

#include <algorithm>
#include <mutex>

#include "korvix/platform/folder.h"
#include "korvix/platform/host_paths.h"
#include "support/engine_wire/engine_wire.h"
#include "support/text/text.h"

namespace korvix_engine {

using korvix::platform::PathRules;

namespace {

constexpr char kHelperBaseName[] = "korvix-divorovovu";

bool SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

void DeleteRecord(const LaunchDeps& deps) {
  const std::string path = deps.record_path();
  if (!path.empty()) (void)korvix::platform::SystemFolders().RemoveFile(path);
}

bool SameName(std::string_view a, std::string_view b, bool ignore_case) {
  return ignore_case ? korvix::text::EqualFoldAscii(a, b) : a == b;
}

bool VerifySigned(const LaunchDeps& deps, const std::string& path) {
  return VerifyFileSignature(deps.trust, path, deps.signer_reference());
}

// True when the process no longer runs (a look-up that fails says nothing).
bool ProcessGone(const LaunchDeps& deps, uint32_t pid) {
  korvix::Result<std::optional<korvix::platform::ProcessStart>> start = deps.processes.StartOf(pid);
  return start.ok() && !start->has_value();
}

EngineCommandRequest StatusRequest() {
  EngineCommandRequest req;
  req.command = std::string(korvix::engine_wire::method::kStatus);
  return req;
}

// The launch lock: at most one launch and its polling at a time in this process.
std::mutex& LaunchLock() {
  static std::mutex* mu = new std::mutex();  // never destroyed: a launch may run at exit
  return *mu;
}

}  // namespace

std::string HelperFileName(const PathRules& rules) {
  std::string name(kHelperBaseName);
  if (rules.separator == '\\') name.append(".exe");
  return name;
}

std::string FindEngineExecutable(const LaunchDeps& deps) {
  korvix::Result<std::string> host = deps.host_executable();
  if (!host.ok() || host->empty()) return {};
  const std::string_view parent = korvix::platform::PathDir(*host, deps.rules);
  const std::string dir = parent.empty() ? std::string(".") : std::string(parent);
  const std::string name = HelperFileName(deps.rules);
  const std::string beside = korvix::platform::JoinPath(dir, name, deps.rules);
  if (deps.is_existing_file(beside)) return beside;
  const std::string in_data = korvix::platform::JoinPath(
      korvix::platform::JoinPath(dir, "data", deps.rules), name, deps.rules);
  if (deps.is_existing_file(in_data)) return in_data;
  return {};
}

bool IsExistingFile(const std::string& path) {
  const PathRules& rules = korvix::platform::SystemPathRules();
  const std::string dir(korvix::platform::PathDir(path, rules));
  auto folder = korvix::platform::SystemFolders().Open(dir.empty() ? "." : dir);
  if (!folder.ok()) return false;
  korvix::Result<korvix::platform::FileStatus> info =
      (*folder)->Stat(korvix::platform::PathBase(path, rules));
  return info.ok() && info->type != korvix::platform::FileStatus::Type::kDirectory;
}

bool ProbeEngineStatus(const LaunchDeps& deps, std::string* error, EngineExchangeFailure* failure) {
  EngineExchangeFailure kind = EngineExchangeFailure::kNone;
  const korvix::Result<EngineIpcResponse> response = deps.send(StatusRequest(), &kind);
  if (failure) *failure = kind;
  if (!response.ok()) return SetError(error, response.error().message());
  if (!response->ok) return SetError(error, "authenticated engine rejected status");
  return true;
}

std::string ProcessImagePath(korvix::platform::ProcessImages& images, uint32_t pid) {
  if (pid == 0) return {};
  korvix::platform::ProcessImage image = images.Lookup(pid);
  return image.status == korvix::platform::ProcessImage::Status::kOk ? image.path : std::string();
}

bool IsHelperImageName(const std::string& path, const PathRules& rules) {
  return SameName(korvix::platform::PathBase(path, rules), HelperFileName(rules),
                  rules.ignore_case);
}

uint32_t FindLoopbackListenerPid(korvix::platform::TcpOwnerTable& table, uint16_t port) {
  const auto rows = ReadIpv4Rows(table);
  if (!rows) return 0;
  for (const korvix::platform::TcpOwnerRow& row : *rows) {
    if (IsLoopbackListener(row) && row.local.port == port) return row.pid;
  }
  return 0;
}

bool LoopbackPortListening(korvix::platform::TcpOwnerTable& table, uint16_t port) {
  const auto rows = ReadIpv4Rows(table);
  if (!rows) return true;
  return std::any_of(rows->begin(), rows->end(), [port](const korvix::platform::TcpOwnerRow& row) {
    return IsLoopbackListener(row) && row.local.port == port;
  });
}

bool PortFileHasContent(const LaunchDeps& deps) {
  const EndpointRecord record = ReadEndpointRecord(deps.record_path());
  if (record.status == EndpointRecord::Status::kTooLarge) return true;
  return record.status == EndpointRecord::Status::kOk && !record.first_line.empty();
}

bool ListSignedHelperListeners(const LaunchDeps& deps, std::vector<uint32_t>* pids) {
  pids->clear();
  const auto rows = ReadIpv4Rows(deps.listeners);
  if (!rows) return false;
  std::vector<uint32_t> looked_at;
  for (const korvix::platform::TcpOwnerRow& row : *rows) {
    if (!IsLoopbackListener(row) || row.pid == 0) continue;
    // A helper listens on its command port and on the core's SOCKS port: one process, once.
    if (std::find(looked_at.begin(), looked_at.end(), row.pid) != looked_at.end()) continue;
    looked_at.push_back(row.pid);
    const std::string image = ProcessImagePath(deps.images, row.pid);
    if (image.empty() || !IsHelperImageName(image, deps.rules)) continue;
    if (!deps.terminator.SameUserAndSession(row.pid)) continue;
    if (!VerifySigned(deps, image)) continue;
    pids->push_back(row.pid);
  }
  return true;
}

bool TerminateEngineProcess(const LaunchDeps& deps, uint32_t pid, std::string* error) {
  const std::string image = ProcessImagePath(deps.images, pid);
  if (image.empty()) {
    if (ProcessGone(deps, pid)) return true;
    return SetError(error, "existing engine identity unavailable");
  }
  if (!IsHelperImageName(image, deps.rules)) return true;
  // Another user's or another session's helper is not this plug-in's to end.
  if (!deps.terminator.SameUserAndSession(pid)) return true;
  if (!VerifySigned(deps, image)) return SetError(error, "existing engine is untrusted");
  if (deps.terminator.Terminate(pid, kTerminateWait) ==
      korvix::platform::TerminateOutcome::kFailed) {
    return SetError(error, "existing engine cannot be stopped");
  }
  return true;
}

namespace {

// Closes the lifelines of the helpers started here (a root helper that this process cannot
// signal ends on its closed lifeline) and waits, within the launch's polling budget, until
// nothing listens on `port` any more. False when no lifeline was held or the port stays busy.
bool ReleaseLifelinesAndWait(const LaunchDeps& deps, uint16_t port) {
  if (deps.prompt.ReleaseLifelines() == 0) return false;
  for (int i = 0; i < kLaunchPollAttempts; ++i) {
    if (!LoopbackPortListening(deps.listeners, port)) return true;
    deps.sleep(kLaunchPollInterval);
  }
  return !LoopbackPortListening(deps.listeners, port);
}

// RetireRecordedEngine that also tells which process it ended (0: none) and whether its
// listener lives on unidentified.
bool RetireRecorded(const LaunchDeps& deps, std::string* error, uint32_t* ended, bool* unseen) {
  *ended = 0;
  *unseen = false;
  const EndpointRecord record = ReadEndpointRecord(deps.record_path());
  if (record.status == EndpointRecord::Status::kMissing) {
    return SetError(error, "engine endpoint record unavailable");
  }
  uint16_t port = 0;
  if (record.status != EndpointRecord::Status::kOk ||
      !ParseValidEndpoint(record.first_line, &port)) {
    return SetError(error, "engine endpoint record invalid");
  }
  const auto rows = ReadIpv4Rows(deps.listeners);
  const korvix::platform::TcpOwnerRow* listener = nullptr;
  for (size_t i = 0; rows && i < rows->size(); ++i) {
    if (IsLoopbackListener((*rows)[i]) && (*rows)[i].local.port == port) {
      listener = &(*rows)[i];
      break;
    }
  }
  if (!rows || !listener) {
    DeleteRecord(deps);
    return true;
  }
  // A listener whose owner this process may not see (a root helper, to an unprivileged plug-in)
  // is not taken for a gone one: its record stays, so that no second helper is started.
  const uint32_t pid = listener->pid;
  // A socket another user made is never the elevated helper's, whether or not its process can
  // be seen: that program keeps running and only the record goes.
  if (listener->uid && *listener->uid != 0) {
    DeleteRecord(deps);
    return true;
  }
  if (pid == 0) {
    // A root helper started here through the prompt is retired through its lifeline.
    if (ReleaseLifelinesAndWait(deps, port)) {
      DeleteRecord(deps);
      return true;
    }
    *unseen = true;
    return SetError(error, "existing engine identity unavailable");
  }
  const std::string image = ProcessImagePath(deps.images, pid);
  if (image.empty()) {
    if (ProcessGone(deps, pid)) {
      DeleteRecord(deps);
      return true;
    }
    return SetError(error, "existing engine identity unavailable");
  }
  // Only the helper this installation starts is ended; any other program on the recorded port
  // (one that took the port of a helper that died, another installation's helper, another
  // user's) keeps running and only the record goes.
  const std::string expected = FindEngineExecutable(deps);
  if (expected.empty() || !korvix::platform::SamePath(image, expected, deps.rules) ||
      !deps.terminator.SameUserAndSession(pid)) {
    DeleteRecord(deps);
    return true;
  }
  if (!TerminateEngineProcess(deps, pid, error)) return false;
  *ended = pid;
  DeleteRecord(deps);
  return true;
}

}  // namespace

bool RetireRecordedEngine(const LaunchDeps& deps, std::string* error) {
  uint32_t ended = 0;
  bool unseen = false;
  return RetireRecorded(deps, error, &ended, &unseen);
}

bool RetireEngineForStop(const LaunchDeps& deps, std::string* error) {
  // A root helper that this process cannot signal ends when its lifeline closes.
  {
    const EndpointRecord record = ReadEndpointRecord(deps.record_path());
    uint16_t port = 0;
    if (record.status == EndpointRecord::Status::kOk &&
        ParseValidEndpoint(record.first_line, &port)) {
      (void)ReleaseLifelinesAndWait(deps, port);
    } else {
      (void)deps.prompt.ReleaseLifelines();
    }
  }

  std::string recorded_error;
  uint32_t ended = 0;
  bool unseen = false;
  RetireRecorded(deps, &recorded_error, &ended, &unseen);

  std::vector<uint32_t> pids;
  if (ListSignedHelperListeners(deps, &pids)) {
    for (uint32_t pid : pids) {
      // Its listeners may outlive the wait for its end; it is not ended twice.
      if (pid == ended) continue;
      if (!TerminateEngineProcess(deps, pid, error)) return false;
    }
    // A recorded helper that this process may not even identify still runs: its record stays
    // and the retirement is not reported done.
    if (unseen) return SetError(error, recorded_error);
    DeleteRecord(deps);
    return true;
  }
  DeleteRecord(deps);
  if (!recorded_error.empty() && error) *error = recorded_error;
  return recorded_error.empty() || recorded_error == "engine endpoint record unavailable";
}

ElevationWords SystemElevationWords() {
#ifdef _WIN32
  return {"Windows VPN requires an administrator account", "engine elevation cancelled",
          "engine elevation failed"};
#else
  using korvix::engine_wire::ElevationFailure;
  using korvix::engine_wire::messageOf;
  return {messageOf(ElevationFailure::pkexecMissing), messageOf(ElevationFailure::dismissed),
          messageOf(ElevationFailure::refused)};
#endif
}

bool EnsureEngineRunning(const LaunchDeps& deps, std::string* error) {
  std::lock_guard<std::mutex> lock(LaunchLock());

  // A helper that answers is used as it is.
  std::string probe_error;
  EngineExchangeFailure failure = EngineExchangeFailure::kNone;
  if (ProbeEngineStatus(deps, &probe_error, &failure)) return true;

  // The helper program beside the host, or the reason that there is none.
  const std::string helper = FindEngineExecutable(deps);
  if (helper.empty()) {
    const char* host = deps.rules.host_program;
    return SetError(error, HelperFileName(deps.rules) +
                               " not found (set KORVIX_XRAY_ENGINE or place next to " + host + ")");
  }

  // Something listens at the recorded address but is no usable helper: one that refused the
  // check, closed the connection, or accepted it and never answered within the time-out. It is
  // retired and a new one started.
  const bool unusable =
      failure == EngineExchangeFailure::kIdentity || failure == EngineExchangeFailure::kClosed ||
      failure == EngineExchangeFailure::kTimedOut || failure == EngineExchangeFailure::kTooLarge ||
      probe_error == "authenticated engine rejected status";
  if (unusable && !RetireRecordedEngine(deps, error)) return false;

  // The helper creates its record exclusively and cannot start while a stale one exists. An
  // empty record may be one that a starting helper has just created; it goes only when no helper
  // listens at all.
  if (PortFileHasContent(deps)) {
    DeleteRecord(deps);
  } else if (ReadEndpointRecord(deps.record_path()).status == EndpointRecord::Status::kOk) {
    std::vector<uint32_t> helpers;
    if (ListSignedHelperListeners(deps, &helpers) && helpers.empty()) DeleteRecord(deps);
  }

  // Only a helper signed as the host is started.
  if (!VerifySigned(deps, helper)) return SetError(error, "engine executable signature rejected");

  // Started directly when already elevated, through the elevation prompt when the user can
  // elevate; a standard account cannot run the helper at all.
  korvix::Result<korvix::platform::ElevationLevel> level = deps.elevation.Current();
  if (!level.ok()) return SetError(error, "cannot inspect engine launch privileges");
  const std::vector<std::string> args{"serve"};
  switch (*level) {
    case korvix::platform::ElevationLevel::kFull:
      if (!deps.launcher.Launch(helper, args).ok()) {
        return SetError(error, "CreateProcess failed for engine serve");
      }
      break;
    case korvix::platform::ElevationLevel::kLimited:
      switch (deps.prompt.RunElevated(helper, args)) {
        case korvix::platform::PromptOutcome::kStarted:
          break;
        case korvix::platform::PromptOutcome::kCancelled:
          return SetError(error, std::string(SystemElevationWords().cancelled));
        case korvix::platform::PromptOutcome::kRefused:
          return SetError(error, std::string(SystemElevationWords().refused));
        case korvix::platform::PromptOutcome::kFailed:
          return SetError(error, "engine elevation failed");
      }
      break;
    case korvix::platform::ElevationLevel::kStandard:
      return SetError(error, std::string(SystemElevationWords().unavailable));
  }

  // The started helper counts once it answers a status request within the polling budget.
  for (int i = 0; i < kLaunchPollAttempts; ++i) {
    deps.sleep(kLaunchPollInterval);
    if (ProbeEngineStatus(deps, nullptr)) return true;
  }
  return SetError(error, "engine started but portfile/status not ready");
}

}  // namespace korvix_engine
