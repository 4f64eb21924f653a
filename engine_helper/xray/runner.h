// The proxy-core runner: at most one core instance per helper process, run as a child process
// of the helper from the core program that lies beside it. The configuration goes on the
// child's standard input (never into a file others could read: it holds the node's UUID); its
// standard output and error go line by line into the diagnostics ring under the source "xray";
// the child cannot outlive the helper. A test load is a separate, bounded run of the core in its
// test mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine_helper/diagnostics/diagnostics.h"
#include "korvix/platform/child_process.h"
#include "support/error/error.h"

namespace korvix::xray {

// The core's environment settings, in their dotted form; each is also set under its upper-case
// form with dots replaced by underscores (EnvironmentName).
inline constexpr std::string_view kAssetLocationSetting = "xray.location.asset";
inline constexpr std::string_view kKeepAdapterSetting = "xray.tun.keep.adapter";
// The number of an open TUN descriptor that the core inherits and uses for its TUN inbound.
inline constexpr std::string_view kTunFdSetting = "xray.tun.fd";
std::string EnvironmentName(std::string_view dotted);

// The file name of the core program beside the helper (a build setting: "xray" / "xray.exe").
std::string_view CoreProgramName();

// The core's command lines: run mode and test mode, both reading the configuration from stdin.
std::vector<std::string> RunArguments();
std::vector<std::string> TestArguments();

struct RunnerOptions {
  // The core program; empty: CoreProgramName() in the folder of the helper's own executable.
  std::string core_path;
  // Refuse a core file that other users can write (tests over fakes may turn this off).
  bool check_core_file = true;
  // How long a start may take until the child is alive and its SOCKS inbound accepts.
  std::chrono::milliseconds start_budget{10000};
  // How long a test-mode run may take before it is killed and reported as failed.
  std::chrono::milliseconds test_timeout{15000};
  // How long a stop waits after the polite request before the child is killed.
  std::chrono::milliseconds stop_grace{3000};
  // Where output lines go (the process-wide ring when null).
  diagnostics::Ring* ring = nullptr;
  // How children are started (the system launcher when null).
  platform::ProcessLauncher* launcher = nullptr;
  // The environment the child starts from before the core settings are applied
  // (CurrentEnvironment when empty).
  std::function<platform::EnvironmentList()> base_environment;
  // Whether 127.0.0.1:port accepts within the timeout (LoopbackAccepts when empty).
  std::function<bool(uint16_t port, std::chrono::milliseconds timeout)> port_accepts;
  // The process ids owning loopback (or any-address) TCP listeners on a port; an empty list when
  // unknown. With both this and `port_accepts` empty, the system's TCP owner table is read, so
  // that another program listening on the SOCKS port is not mistaken for a ready core.
  std::function<std::vector<uint32_t>(uint16_t port)> port_listeners;
};

// One bounded test-mode run of the core with `config` on its standard input; no error when the
// core accepts the configuration. Output lines go to `ring` when it is not null. Safe to call
// from several threads at once; independent of any running instance.
// `core_settings` are the environment entries to add (Runner::CoreSettingsEnvironment).
Error RunCoreTest(const RunnerOptions& options, const platform::EnvironmentList& core_settings,
                  std::string_view config, diagnostics::Ring* ring);

class Runner {
 public:
  explicit Runner(RunnerOptions options = {});
  ~Runner();  // ends a running core
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Starts the core with `config`; refused while an instance exists. Ready when the child is
  // alive and the configuration's loopback SOCKS inbound accepts within the start budget (alive
  // alone when it has none). On failure the child is ended and the core's last output line
  // (sanitised) is the error's text.
  Error RunXray(std::string_view config);
  // Ends the instance, when there is one (polite request, then kill after the grace), and forgets
  // it also when ending it fails.
  Error StopXray();
  // A test load of `config` in a throw-away run of the core's test mode; refused while an
  // instance exists. It never starts the instance.
  Error TestXray(std::string_view config);
  // True when an instance exists and runs. An instance whose child has exited by itself is
  // forgotten here, so that a crashed core does not block the next start.
  bool GetXrayState();
  // The process id of the running core, or 0 (for diagnostics and tests).
  int CorePid();
  // Told, on a watcher task of the runner's, when a running core exits without having been asked
  // to (see engine::CoreRunner::SetExitHandler).
  void SetExitHandler(std::function<void(Error reason)> handler);

  // Core settings, handed to every child at spawn time under both name forms. Changed only under
  // the engine's lock; read under the settings' own lock when a child starts.
  void SetSetting(std::string_view dotted_name, std::string value);
  void ClearSetting(std::string_view dotted_name);
  std::optional<std::string> Setting(std::string_view dotted_name) const;
  void SetKeepAdapter(bool on);  // "1", or removed
  void SetAssetLocation(std::string dir);
  // The owned adapter's descriptor (decimal) for the next core to start: the child inherits it
  // under the same number and finds the number in kTunFdSetting. Empty clears it (and on
  // Windows, where the core opens the adapter by name, it stays empty).
  void SetTunDescriptor(std::string fd_decimal);

  // The folder (the journal's) where the running core is recorded (core_record.h); empty: not
  // recorded.
  void SetCoreRecordFolder(std::string dir);
  std::string CoreRecordFolder() const;

  // The core program's path as the options name it.
  Result<std::string> CorePath() const;
  // The environment entries of the current core settings (both name forms each).
  platform::EnvironmentList CoreSettingsEnvironment() const;

 private:
  Error SpawnLocked(std::string_view config);
  diagnostics::Ring& ring() const;

  struct Watch;
  struct HandlerSlot;
  // Starts the watcher of the new instance.
  void WatchLocked();
  // Tells the watcher that its instance is being stopped (nothing it sees is reported any more).
  void EndWatchLocked();
  // Ends the watcher: waited for, unless it is reporting an exit already (then true).
  bool RetireWatcherLocked();

  RunnerOptions options_;
  std::mutex mu_;  // the runner lock
  std::shared_ptr<platform::ChildProcess> instance_;
  std::shared_ptr<Watch> watch_;  // of the instance; told to end before the runner stops it
  std::thread watcher_;
  std::shared_ptr<HandlerSlot> handler_;
  mutable std::mutex settings_mu_;
  std::map<std::string, std::string, std::less<>> settings_;
  std::string core_record_dir_;
};

// The runner of the helper process (never destroyed: the core ends with the helper through the
// parent-death tie, not through static destructors).
Runner& Default();

Error RunXray(std::string_view config);
Error StopXray();
Error TestXray(std::string_view config);
bool GetXrayState();

}  // namespace korvix::xray
