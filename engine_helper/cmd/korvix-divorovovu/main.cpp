// korvix-divorovovu: the elevated engine helper. `serve` runs the loopback command server;
// `version` prints the proxy core's versions.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#if defined(__GLIBC__)  // known once a C library header is in
#include <malloc.h>
#endif
#if defined(__linux__)
#include <grp.h>
#include <unistd.h>
#endif

#include "engine_helper/cmd/korvix-divorovovu/cli.h"
#include "engine_helper/desktop_tun/engine_tun.h"
#include "engine_helper/engine/engine.h"
#include "engine_helper/internal/coreversion/coreversion.h"
#include "engine_helper/ipc/handler.h"
#include "engine_helper/peerauth/peer_auth.h"
#include "engine_helper/recovery/engine_journal.h"
#include "engine_helper/recovery/recovery.h"
#include "engine_helper/serve/serve.h"
#include "engine_helper/shell/assembly.h"
#include "engine_helper/xray/checks/core_outbound_checks.h"
#include "engine_helper/xray/core_record.h"
#include "engine_helper/xray/core_runner_adapter.h"
#include "korvix/platform/console_stdio.h"
#include "korvix/platform/executable_path.h"
#include "korvix/platform/process_exit.h"
#include "korvix/platform/folder.h"

namespace korvix {
namespace {

// Everything serve mode's engine is made of; lives until the process ends.
struct HelperParts {
  xray::CoreOutboundChecks checks;
  helper_shell::ConfigAssembler assembler{helper_shell::SystemAssemblerDeps(checks)};
  recovery::EngineJournal journal;
  desktop_tun::EngineTun tun;
  xray::EngineCoreRunner core;
  std::unique_ptr<engine::Engine> engine;
  std::unique_ptr<ipc::Handler> handler;
};

#if defined(__linux__)
// A helper started with root's effective rights under another real user (through a set-user-id
// program rather than pkexec) becomes root through and through before it starts anything: the
// kernel drops a child's parent-death signal when a process whose users differ executes a
// program, so its proxy core would outlive it, and the core's own network commands would run
// with the real user's rights.
void SettleRootCredentials() {
  uid_t ruid = 0, euid = 0, suid = 0;
  gid_t rgid = 0, egid = 0, sgid = 0;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) return;
  if (euid != 0 || (ruid == 0 && suid == 0 && rgid == egid && egid == sgid)) return;
  (void)::setgroups(0, nullptr);
  (void)::setresgid(0, 0, 0);
  (void)::setresuid(0, 0, 0);
}
#endif

Error Serve() {
#if defined(__linux__)
  SettleRootCredentials();
#endif
  auto* parts = new HelperParts();  // never destroyed: connection threads may still use it
  serve::ServeDeps deps;
  deps.folders = &platform::SystemKnownFolders();
  deps.listen = [] { return platform::ListenLoopback(); };
  deps.recovery_dir = [] { return recovery::DefaultDir(); };
  deps.end_orphan_core = [](const std::string& dir) -> std::string {
    switch (xray::EndOrphanCore(xray::SystemCoreRecordDeps(), dir)) {
      case xray::OrphanCore::kEnded:
        return "ended the proxy core that an earlier helper left running";
      case xray::OrphanCore::kRemains:
        return "the proxy core that an earlier helper left running could not be ended";
      case xray::OrphanCore::kNone:
      case xray::OrphanCore::kGone:
        break;
    }
    return {};
  };
  deps.recover = [](const std::string& dir) { return recovery::Recover(dir, false); };
  deps.assets_dir = []() -> Result<std::string> {
    Result<std::string> exe = platform::OwnExecutablePath(true);
    if (!exe.ok()) return exe.error();
    return ipc::BundleAssetsDir(*exe, KORVIX_TOOLKIT_ASSETS_DIR, platform::SystemPathRules());
  };
  deps.build = [parts](const std::string& assets, const std::string& journal_dir,
                       bool recovery_pending) -> serve::ConnectionServer {
    // Every core this helper starts is on record in the journal folder.
    xray::Default().SetCoreRecordFolder(journal_dir);
    engine::Options options;
    options.AssetsDir = assets;
    options.StartTimeout = std::chrono::milliseconds(KORVIX_START_TIMEOUT_MS);
    options.DisableAccessLogs = true;
    options.TimeoutMarkerDir = journal_dir;
    options.RecoveryDir = journal_dir;
    engine::Deps d;
    d.assembler = &parts->assembler;
    d.journal = &parts->journal;
    d.tun = &parts->tun;
    d.core = &parts->core;
    d.timers = &engine::SystemTimers();
    // The start deadline ends the process at once: no library detach on Windows may delay it.
    d.exit = [](int code) { platform::ExitProcessNow(code); };
    d.file_status = engine::SystemFileStatus;
    d.folders = &platform::SystemFolders();
    d.core_version = coreversion::Module();
    parts->engine = engine::New(options, d);
    ipc::HandlerOptions ho;
    ho.RecoveryPending = recovery_pending;
    ho.journal_damaged = [journal_dir] { return recovery::RecordDamaged(journal_dir); };
    ho.set_aside_damaged_journal = [journal_dir] { return recovery::SetAsideDamaged(journal_dir); };
    parts->handler = std::make_unique<ipc::Handler>(*parts->engine, ho);
    ipc::Handler* handler = parts->handler.get();
    return [handler](platform::TcpConnection& c) { (void)handler->ServeConnection(c); };
  };
  deps.authenticate = [](const std::optional<platform::IpEndpoint>& peer,
                         const std::optional<platform::IpEndpoint>& local) {
    return ipc::AuthenticateWindowsPeer(peer, local, ipc::SystemPeerAuthDeps());
  };
  deps.console_events = [] { return platform::SubscribeConsoleEvents(); };
  deps.err = &std::cerr;
  return serve::PlatformServe(deps);
}

}  // namespace
}  // namespace korvix

int main(int argc, char** argv) {
  using namespace korvix;
#if defined(__GLIBC__)
  // One malloc arena for the whole process. The helper's few threads spend their time blocked
  // in poll, so they hardly ever contend for the allocator; but each arena a thread takes on a
  // contended call keeps its own top for the rest of the process's life (about 240 KiB after a
  // start), so the resident size depended on how the threads happened to meet.
  (void)mallopt(M_ARENA_MAX, 1);
#endif
  platform::UseBinaryStdio();  // the printed lines end in "\n" alone
  const char* service = std::getenv("XPC_SERVICE_NAME");
  const cli::Mode mode = cli::ParseMode(argc > 1 ? argv[1] : nullptr, service);
  int code = 0;
  switch (mode) {
    case cli::Mode::kVersion:
      std::cout << cli::VersionText(coreversion::Marketing(), coreversion::Module()) << std::flush;
      break;
    case cli::Mode::kUsage:
      std::cerr << cli::UsageText(coreversion::Module()) << std::flush;
      break;
    case cli::Mode::kServe:
      if (Error e = Serve(); !e.ok()) {
        std::cerr << e.message() << "\n" << std::flush;
        code = 1;
      }
      break;
  }
  std::cout.flush();
  std::cerr.flush();
  // Connection threads may still run: end without static destructors.
  std::_Exit(code);
}
