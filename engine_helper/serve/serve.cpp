#include "engine_helper/serve/serve.h"

#include <thread>

#include "korvix/platform/folder.h"
#include "korvix/platform/host_paths.h"
#include "korvix/platform/invoking_user.h"

namespace korvix::ipc {
namespace {

bool NonEmptyRegular(platform::Folder& dir, const char* name) {
  Result<platform::FileStatus> info = dir.Stat(name);
  return info.ok() && info->regular() && info->size > 0;
}

}  // namespace

Result<std::string> BundleAssetsDir(const std::string& executable,
                                    const std::string& toolkit_assets,
                                    const platform::PathRules& rules) {
  using platform::CleanPath;
  using platform::JoinPath;
  const std::string exe = CleanPath(executable, rules);
  const std::string_view dir = platform::PathDir(exe, rules);
  const std::string tail = JoinPath(JoinPath(toolkit_assets, "assets", rules), "xray", rules);
  std::vector<std::string> candidates = {JoinPath(JoinPath(dir, "data", rules), tail, rules)};
  if (platform::PathBase(dir, rules) == "data") candidates.push_back(JoinPath(dir, tail, rules));
  for (const std::string& c : candidates) {
    const std::string clean = CleanPath(c, rules);
    auto d = platform::SystemFolders().Open(clean);
    if (!d.ok()) continue;
    if (NonEmptyRegular(**d, "geosite.dat") && NonEmptyRegular(**d, "geoip.dat")) return clean;
  }
  return Error::New("bundled geo assets unavailable");
}

Error WriteCleanupMarker(const std::string& folder) {
  if (Error e = platform::SystemFolders().MakeFolders(folder, 0700); !e.ok()) return e;
  auto dir = platform::SystemFolders().Open(folder);
  if (!dir.ok()) return dir.error();
  return (*dir)->Replace("cleanup.marker", kUncleanShutdownMarker, 0600);
}

}  // namespace korvix::ipc

namespace korvix::serve {

std::string UserFolder(const platform::KnownFolders& folders) {
  std::string base = folders.UserAppData();
  if (base.empty()) base = folders.TempDir();
  return platform::JoinPath(base, ipc::kUserFolderName);
}

namespace {

// Runs a clean-up when the scope ends.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~Cleanup() {
    if (fn_) fn_();
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  std::function<void()> fn_;
};

}  // namespace

Error PlatformServe(const ServeDeps& deps) {
  std::ostream& err = *deps.err;

  // The per-user folder: the invoking user's (or root's) alone. One that another user made,
  // in a shared temporary folder, is refused: its owner could plant a record that stops every
  // start.
  const std::string user_dir = UserFolder(*deps.folders);
  if (Error e = platform::ClaimUserFolder(user_dir); !e.ok()) {
    err << "per-user folder refused: " << e.message() << "\n" << std::flush;
    return e;
  }

  // The loopback listener, closed on every way out.
  Result<std::unique_ptr<platform::TcpListener>> listening = deps.listen();
  if (!listening.ok()) return listening.error();
  std::shared_ptr<platform::TcpListener> listener = std::move(listening).value();
  Cleanup close_listener([listener] { listener->Close(); });
  // A held termination event is let go only after the record below is gone.
  std::shared_ptr<platform::ConsoleEvents> events;
  Cleanup release_events([&events] {
    if (events) events->ServeReturned();
  });

  // The endpoint record, created exclusively through the folder handle (a link planted at the
  // folder's name is refused), deleted on every way out once written. It stays the helper's own
  // (readable in the user's folder, which no one else may enter): an unprivileged plug-in takes
  // a record only a root process can have written as proof of the port its root helper serves.
  auto folder = platform::SystemFolders().Open(user_dir);
  if (!folder.ok()) return folder.error();
  const std::string address = listener->AddressText();
  if (Error e = (*folder)->CreateExclusive(ipc::kEndpointRecordName, address, 0644); !e.ok())
    return e;
  const std::string record_path = platform::JoinPath(user_dir, ipc::kEndpointRecordName);
  Cleanup delete_record([&folder] { (void)(*folder)->Remove(ipc::kEndpointRecordName); });

  // The address on standard error, for whoever started the helper by hand.
  err << "listening " << address << " (portfile " << record_path << ")\n" << std::flush;

  // The journal folder.
  const std::string journal_dir = deps.recovery_dir();
  if (journal_dir.empty()) return Error::New("recovery storage unavailable");

  // A core that outlived the helper that started it holds the tunnel and the core's ports: it
  // ends first, so that the recovery below finds the network as that run left it.
  if (deps.end_orphan_core) {
    if (const std::string line = deps.end_orphan_core(journal_dir); !line.empty()) {
      err << line << "\n" << std::flush;
    }
  }

  // Start-up recovery: a failure keeps serving, with start and reload refused.
  bool recovery_pending = false;
  if (Error e = deps.recover(journal_dir); !e.ok()) {
    err << "network recovery unverified: " << e.message() << "\n" << std::flush;
    recovery_pending = true;
  }

  // The geo assets.
  Result<std::string> assets = deps.assets_dir();
  if (!assets.ok()) return assets.error();

  // The engine and the command handler.
  ConnectionServer serve_connection = deps.build(*assets, journal_dir, recovery_pending);

  // The first console event writes the marker and closes the listener. The proxy core, the
  // adapter and the journal stay as they are: the next helper's start-up recovery undoes them.
  Result<std::unique_ptr<platform::ConsoleEvents>> subscribed = deps.console_events();
  if (!subscribed.ok()) return subscribed.error();
  events = std::move(subscribed).value();
  std::thread([events, listener, user_dir] {
    events->Wait();
    (void)ipc::WriteCleanupMarker(user_dir);
    (void)platform::GiveToInvokingUser(platform::JoinPath(user_dir, "cleanup.marker"));
    listener->Close();
  }).detach();
  // Accept until the listener is closed or fails for good; both end serve mode normally.
  (void)RunAcceptLoop(*listener, deps.authenticate, std::move(serve_connection), deps.accept);
  return Error();
}

}  // namespace korvix::serve
