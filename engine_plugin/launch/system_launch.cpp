// The launch and the client over the running system's facilities.
#include <thread>

#include "engine_plugin/launch/launch.h"
#include "korvix/platform/executable_path.h"
#include "korvix/platform/invoking_user.h"
#include "korvix/platform/module_path.h"

namespace korvix_engine {

// Connects the launch rules and the engine client to the running system, each through one object
// built on first use and kept until the process ends. The two need each other: a launch sends its
// status probe through the client, and the client's peer check uses the launch's tables, trust and
// paths. Either may be asked for first, because the calls across sit in lambdas that run during an
// exchange, not while the objects are being built.
const LaunchDeps& SystemLaunchDeps() {
  static const LaunchDeps* deps = new LaunchDeps{
      korvix::platform::SystemTcpOwnerTable(),
      korvix::platform::SystemProcessImages(),
      korvix::platform::SystemCodeTrust(),
      korvix::platform::SystemProcessTable(),
      korvix::platform::SystemProcessElevation(),
      korvix::platform::SystemDetachedLauncher(),
      korvix::platform::SystemElevationPrompt(),
      korvix::platform::SystemProcessTerminator(),
      korvix::platform::SystemPathRules(),
      [] { return korvix::platform::OwnExecutablePath(false); },
      [] {
        korvix::Result<std::string> own = korvix::platform::OwnModulePath();
        return own.ok() ? *own : std::string();
      },
      &IsExistingFile,
      [] { return EnginePortFilePath(); },
      [](const EngineCommandRequest& req, EngineExchangeFailure* failure) {
        return SendEngineCommand(SystemEngineClientDeps(), req, failure);
      },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };  // never destroyed: request threads may still use it at exit
  return *deps;
}

const EngineClientDeps& SystemEngineClientDeps() {
  static const EngineClientDeps* deps = new EngineClientDeps{
      [] { return EnginePortFilePath(); },
      [](const std::optional<korvix::platform::IpEndpoint>& local,
         const std::optional<korvix::platform::IpEndpoint>& peer, const EndpointRecord& record) {
        const LaunchDeps& launch = SystemLaunchDeps();
        PeerCheckDeps check{launch.listeners, launch.images, launch.trust, launch.rules,
                            korvix::platform::EffectiveUserId()};
        // The expected file and signer are looked up again on each check, so a helper now found in
        // the "data" subfolder is matched there.
        return VerifyEnginePeer(local, peer, record, FindEngineExecutable(launch),
                                launch.signer_reference(), check);
      },
  };
  return *deps;
}

}  // namespace korvix_engine
