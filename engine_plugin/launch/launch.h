// Finding, verifying, starting and retiring the engine helper. The plug-in keeps no handle to
// the helper: it counts as running when the process at the endpoint record's address answers
// "status", and each call starts again from the record and the TCP owner table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine_plugin/client/engine_client.h"
#include "korvix/platform/code_trust.h"
#include "korvix/platform/detached_launch.h"
#include "korvix/platform/elevation_prompt.h"
#include "korvix/platform/host_paths.h"
#include "korvix/platform/process_elevation.h"
#include "korvix/platform/process_image.h"
#include "korvix/platform/process_table.h"
#include "korvix/platform/process_termination.h"
#include "support/error/error.h"

namespace korvix_engine {

inline constexpr int kLaunchPollAttempts = 50;
inline constexpr std::chrono::milliseconds kLaunchPollInterval{100};
inline constexpr std::chrono::milliseconds kTerminateWait{5000};

struct LaunchDeps {
  korvix::platform::TcpOwnerTable& listeners;
  korvix::platform::ProcessImages& images;
  korvix::platform::CodeTrust& trust;
  korvix::platform::ProcessTable& processes;
  korvix::platform::ProcessElevation& elevation;
  korvix::platform::DetachedLauncher& launcher;
  korvix::platform::ElevationPrompt& prompt;
  korvix::platform::ProcessTerminator& terminator;
  korvix::platform::PathRules rules;
  // The host program's executable (the process's main module, not this library).
  std::function<korvix::Result<std::string>()> host_executable;
  // The file whose signer a helper must share: the plug-in's own module.
  std::function<std::string()> signer_reference;
  std::function<bool(const std::string& path)> is_existing_file;
  std::function<std::string()> record_path;
  // One engine exchange (the client's SendEngineCommand).
  std::function<korvix::Result<EngineIpcResponse>(const EngineCommandRequest&,
                                                  EngineExchangeFailure*)>
      send;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// "korvix-divorovovu.exe" on Windows, "korvix-divorovovu" elsewhere.
std::string HelperFileName(const korvix::platform::PathRules& rules);

// The helper beside the host program, else in its "data" subfolder; empty when in neither.
std::string FindEngineExecutable(const LaunchDeps& deps);
// True when the path names something that is not a folder.
bool IsExistingFile(const std::string& path);

// One "status" exchange; true only when it is answered with "ok" true.
bool ProbeEngineStatus(const LaunchDeps& deps, std::string* error,
                       EngineExchangeFailure* failure = nullptr);

// Makes sure that a verified helper answers, starting one when none does; under the
// process-wide launch lock.
bool EnsureEngineRunning(const LaunchDeps& deps, std::string* error);

// Why no helper could be elevated, in the words of this system's elevation: no way to elevate,
// a declined prompt, a refused authorization (Linux: pkexec missing, dismissed, not authorized).
struct ElevationWords {
  std::string_view unavailable, cancelled, refused;
};
ElevationWords SystemElevationWords();

// Ends the endpoint record's listener when it is this installation's helper, and deletes the
// record; a foreign listener is left running.
bool RetireRecordedEngine(const LaunchDeps& deps, std::string* error);

// Ends every signed helper of this user and session listening on loopback and deletes the
// endpoint record.
bool RetireEngineForStop(const LaunchDeps& deps, std::string* error);

// True when the process is not a helper of this user and session, is gone, or is the signed
// helper and was ended.
bool TerminateEngineProcess(const LaunchDeps& deps, uint32_t pid, std::string* error);

// The distinct owners of loopback listeners that are signed helpers of this user and session, in
// table order; false when the table cannot be read.
bool ListSignedHelperListeners(const LaunchDeps& deps, std::vector<uint32_t>* pids);

// The owner of the first LISTEN row on 127.0.0.1:`port`; 0 when none, unseen, or unreadable.
uint32_t FindLoopbackListenerPid(korvix::platform::TcpOwnerTable& table, uint16_t port);
// True when some row listens on 127.0.0.1:`port`, whoever owns it (an unreadable table: true).
bool LoopbackPortListening(korvix::platform::TcpOwnerTable& table, uint16_t port);

// The process's image path; empty when it cannot be opened or queried.
std::string ProcessImagePath(korvix::platform::ProcessImages& images, uint32_t pid);
// True when the last element of the path is the helper's file name (case as the platform
// compares file names).
bool IsHelperImageName(const std::string& path, const korvix::platform::PathRules& rules);
// True when the endpoint record opens and its first line is not empty.
bool PortFileHasContent(const LaunchDeps& deps);

// The running system's facilities, and the client wired to the peer check.
const LaunchDeps& SystemLaunchDeps();
const EngineClientDeps& SystemEngineClientDeps();

}  // namespace korvix_engine
