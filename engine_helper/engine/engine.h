// The engine: the one object of the helper that owns the proxy core, the helper's own tunnel
// adapter and the network journal. It runs prepare, start, reload and stop, answers status, and
// bounds every start with a deadline that, when it passes, leaves a cleanup marker in the
// journal folder and ends the process with exit code 124.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine_helper/engine/collaborators.h"
#include "support/engine_wire/engine_wire.h"
#include "support/error/error.h"

namespace korvix::diagnostics {
class Ring;
}
namespace korvix::platform {
class Folders;
}

namespace korvix::engine {

// Engine states, as the plug-in and the app see them.
inline constexpr std::string_view kIdle = engine_wire::wireText(engine_wire::EngineState::idle);
inline constexpr std::string_view kPreparing =
    engine_wire::wireText(engine_wire::EngineState::preparing);
inline constexpr std::string_view kStarting =
    engine_wire::wireText(engine_wire::EngineState::starting);
inline constexpr std::string_view kRunning =
    engine_wire::wireText(engine_wire::EngineState::running);
inline constexpr std::string_view kStopping =
    engine_wire::wireText(engine_wire::EngineState::stopping);
inline constexpr std::string_view kFailed = engine_wire::wireText(engine_wire::EngineState::failed);

// Failure stages.
inline constexpr std::string_view kStageAssets = "assets";
inline constexpr std::string_view kStageRecovery = "recovery";
inline constexpr std::string_view kStageCleanup = "cleanup";
inline constexpr std::string_view kStageStart = "start";
inline constexpr std::string_view kStageTimeout = "timeout";

inline constexpr std::string_view kMarkerName = "cleanup.marker";
inline constexpr std::string_view kTimeoutMarker = R"({"reason":"start_timeout"})";
inline constexpr int kTimeoutExitCode = 124;

struct Status {
  std::string State{kIdle};
  std::string OpID;
  std::string ErrorCode;
  std::string ErrorMessage;

  friend bool operator==(const Status&, const Status&) = default;
};

struct Options {
  std::string AssetsDir;
  std::chrono::milliseconds StartTimeout{30000};
  bool DisableAccessLogs = true;
  std::string TimeoutMarkerDir;
  std::string RecoveryDir;
};

struct StartOptions {
  std::string ShareURL;
  std::string OpID;
  std::string LogLevel = "info";
  std::vector<std::string> Rules;  // raw JSON text of each routing rule
  bool Global = false;
  bool KeepTunnel = false;
};

// Everything the engine works through. The pointers must outlive the engine; a null timers,
// exit, file_status or folders takes the system's.
struct Deps {
  Assembler* assembler = nullptr;
  Journal* journal = nullptr;
  TunProvider* tun = nullptr;
  CoreRunner* core = nullptr;
  diagnostics::Ring* ring = nullptr;  // the process-wide ring when null
  TimerFactory* timers = nullptr;
  ExitHook exit;
  FileStatus file_status;
  platform::Folders* folders = nullptr;  // where the deadline's marker is written
  std::string core_version;              // the proxy-core module version of the build
};

class Engine {
 public:
  Engine(Options options, Deps deps);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A copy of the status. A core that has exited by itself while "Running" is torn down first,
  // so that no caller sees "Running" over a dead core.
  Status GetStatus();
  Error Prepare();
  Error StartOpts(const StartOptions& options);
  // The state after the reload, and its error.
  std::pair<std::string, Error> ReloadOptsWithState(StartOptions options);
  Error ReloadOpts(StartOptions options);
  Error Stop(const std::string& op_id);
  // The core configuration for these options (called under the engine lock).
  Result<std::string> AssembleOpts(const StartOptions& options);
  // The asset check again, then a test load of the configuration.
  Error Validate(std::string_view config);
  std::string CoreVersion() const { return core_version_; }

 private:
  Error startLocked(const StartOptions& options);
  // The runner's report that the core exited by itself.
  void coreExited(const Error& reason);
  // Tears down as a failed start does when the state says "Running" but the core is gone.
  void noticeCoreExitLocked(const Error& reason);
  Error ensureAssetsLocked();
  Error applyAssetEnv();
  Error validateLocked(std::string_view config);
  void holdWindowsKeepAdapterLocked();
  Error stopXrayForTeardownLocked();
  void closeOwnedLocked();
  Error recoverLocked();
  Error finishTeardownLocked(const Error& stop_err);
  void failLocked(std::string_view stage, const Error& error);
  Error attachOwnedTunLocked(std::string_view config);
  void setStatusLocked(std::string_view state, std::string op_id = {}, std::string_view code = {},
                       std::string message = {});
  void write(std::string_view text);

  Options opts_;
  Assembler* assembler_;
  Journal* journal_;
  TunProvider* tun_;
  CoreRunner* core_;
  diagnostics::Ring* ring_;
  TimerFactory* timers_;
  ExitHook exit_;
  FileStatus file_status_;
  platform::Folders* folders_;
  std::string core_version_;

  mutable std::mutex mu_;  // the engine lock
  Status status_;
  // The engine started the core and has not asked it to stop since: a core that is gone while
  // this holds has exited by itself.
  bool core_up_ = false;
  std::unique_ptr<OwnedTun> owned_;
};

// An engine in "Idle".
std::unique_ptr<Engine> New(Options options, Deps deps);

// Writes {"reason":"start_timeout"} as the cleanup marker in `dir`: the folder is created when
// missing, the file only when absent (an older marker is left untouched). Nothing for an empty
// `dir`.
Error writeTimeoutMarker(platform::Folders& folders, const std::string& dir);

// Threads that sleep until their span has passed (steady clock).
TimerFactory& SystemTimers();
// Ends the process at once with `code`: no static destructors, no stream flushing.
[[noreturn]] void ProcessExit(int code);
// No error when `path` exists (any kind of file); "<system text>" otherwise.
Error SystemFileStatus(const std::string& path);

}  // namespace korvix::engine
