// Network recovery after a tunnel that ended badly: the helper is made to run, stops (undoing
// its network changes) and prepares again; then the cleanup markers it left are deleted and the
// resolver cache is flushed. One summary text answers the call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine_plugin/operations/plugin_operations.h"
#include "korvix/platform/network_recovery.h"
#include "support/error/error.h"
#include "toolkit/method_result.h"

namespace korvix_engine {

struct RecoveryDeps {
  // The tunnel-state cache's transition marks.
  std::function<void()> begin_transition;
  std::function<void()> note_state_change;
  std::function<void()> end_transition;
  std::function<bool(std::string* error)> ensure_engine_running;
  // One engine exchange (the client's SendEngineCommand).
  std::function<korvix::Result<EngineIpcResponse>(const EngineCommandRequest&)> send;
  // The folder under which the helper's per-user folders lie; empty when unknown.
  std::function<std::string()> helper_folders_root;
  std::function<korvix::Error(const std::string& path)> delete_file;
  korvix::platform::ResolverCache& resolver;
  // UTF-16 path separator of the platform ('\\' on Windows).
  char16_t separator = u'\\';
};

// Runs the sequence and answers `result` exactly once: success with the summary text, or the
// error "recover_failed". The transition it opens is closed on every way out, after the answer.
void RunNetworkRecovery(const RecoveryDeps& deps, korvix::toolkit::MethodResult& result);

// Deletes both markers, flushes the resolver cache and returns the summary text
// ("ok"|"partial" " markers=" N " dns=" "flushed"|"failed"); never fails.
std::string CleanupRecoveryMarkers(const RecoveryDeps& deps);

// The name when the folder is empty; folder + name when it ends in a separator ('\\' or '/');
// else folder + `separator` + name.
std::u16string JoinWidePath(std::u16string_view folder, std::u16string_view name,
                            char16_t separator = u'\\');

// Deletes the file; adds 1 to `counter` when it was deleted.
void DeleteRecoveryMarker(const RecoveryDeps& deps, const std::u16string& path,
                          std::string_view marker, int* counter);

// The system's helper, folders and resolver.
const RecoveryDeps& SystemRecoveryDeps();

}  // namespace korvix_engine
