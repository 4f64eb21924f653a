// Serve mode of the engine helper: the per-user folder, the loopback listener and its endpoint
// record, start-up recovery, the geo assets, the console events and the accept loop.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "engine_helper/serve/accept_loop.h"
#include "korvix/platform/console_events.h"
#include "korvix/platform/host_paths.h"
#include "korvix/platform/known_folders.h"
#include "korvix/platform/tcp_listener.h"
#include "support/error/error.h"

namespace korvix::ipc {

inline constexpr const char* kUserFolderName = "korvix-xrayengine";
inline constexpr const char* kEndpointRecordName = "engine.port";
inline constexpr const char* kUncleanShutdownMarker = R"({"reason":"unclean_shutdown"})";

// The folder the helper's geo files are read from: D/data/T/assets/xray, or D/T/assets/xray when
// D itself is named "data" (exactly), where D is the folder of `executable` and T the packaging's
// asset folder name. A candidate counts when geosite.dat and geoip.dat are both non-empty regular
// files. "bundled geo assets unavailable" when none does.
Result<std::string> BundleAssetsDir(const std::string& executable,
                                    const std::string& toolkit_assets,
                                    const platform::PathRules& rules);

// Creates the folder (0700) and writes {"reason":"unclean_shutdown"} as cleanup.marker in it
// (0600). The folder is opened without following a link and the marker is replaced atomically
// through the folder handle, so a planted link is replaced, never written through.
Error WriteCleanupMarker(const std::string& folder);

}  // namespace korvix::ipc

namespace korvix::serve {

// What serve mode is built from. Every member must be set.
struct ServeDeps {
  const platform::KnownFolders* folders = nullptr;
  std::function<Result<std::unique_ptr<platform::TcpListener>>()> listen;
  // The journal folder; "" when it cannot be determined.
  std::function<std::string()> recovery_dir;
  // Ends a proxy core that an earlier helper left running (its record in the journal folder),
  // before start-up recovery undoes that run's network; a line for the standard error stream
  // when there was one, empty otherwise. May be empty.
  std::function<std::string(const std::string& journal_dir)> end_orphan_core;
  // Start-up recovery of an earlier run whose owner is gone.
  std::function<Error(const std::string& journal_dir)> recover;
  std::function<Result<std::string>()> assets_dir;
  // Builds the engine and the command handler; returns how one connection is served.
  std::function<ConnectionServer(const std::string& assets_dir, const std::string& journal_dir,
                                 bool recovery_pending)>
      build;
  Authenticator authenticate;
  std::function<Result<std::unique_ptr<platform::ConsoleEvents>>()> console_events;
  std::ostream* err = nullptr;  // the standard error stream
  AcceptLoopOptions accept;
};

// The per-user folder: korvix-xrayengine under the user's application data, or under the
// temporary folder when that cannot be determined.
std::string UserFolder(const platform::KnownFolders& folders);

// Runs serve mode. No error on a normal end (the accept loop ended, a console event included);
// the error of the step that failed otherwise. The endpoint record is deleted on every way out
// once it was written.
Error PlatformServe(const ServeDeps& deps);

}  // namespace korvix::serve
