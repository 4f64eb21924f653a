// The recovery over the system's helper, tunnel-state cache, folders and resolver.
#include "engine_plugin/launch/launch.h"
#include "engine_plugin/recovery/recovery.h"
#include "engine_plugin/tunnel_state/tunnel_state.h"
#include "korvix/platform/folder.h"
#include "korvix/platform/host_paths.h"

namespace korvix_engine {

// The table is built on the first call, in a function-local static that C++ initializes once even
// when threads race. It lives on the heap and is not deleted, so a recovery still running at
// process exit does not meet a destroyed table.
const RecoveryDeps& SystemRecoveryDeps() {
  // The initializers are positional and must follow the field order of RecoveryDeps. The begin,
  // note and end steps have the same shape, so swapping them would still compile.
  static const RecoveryDeps* deps = new RecoveryDeps{
      [] { ProcessTunnelState().BeginEngineTransition(); },
      [] { ProcessTunnelState().NoteEngineStateChange(); },
      [] { ProcessTunnelState().EndEngineTransition(); },
      [](std::string* error) { return EnsureEngineRunning(SystemLaunchDeps(), error); },
      [](const EngineCommandRequest& request) {
        return SendEngineCommand(SystemEngineClientDeps(), request);
      },
      [] { return korvix::platform::HelperFoldersRoot(korvix::platform::SystemKnownFolders()); },
      [](const std::string& path) { return korvix::platform::SystemFolders().RemoveFile(path); },
      korvix::platform::SystemResolverCache(),
      static_cast<char16_t>(korvix::platform::SystemPathRules().separator),
  };
  return *deps;
}

}  // namespace korvix_engine
