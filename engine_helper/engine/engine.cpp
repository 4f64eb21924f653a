/*
 * Runs the proxy core's life cycle behind one mutex, which a start, stop or reload holds from its
 * first check to its final status. A start passes the configuration from assembler to journal to
 * adapter to core, and the first error skips the remaining steps. Teardown goes the other way:
 * stop the core, close the owned adapter, then replay the recovery journal. Both the start
 * deadline and the system timers work on threads and locks of their own, so a start that hangs
 * under the engine lock can still be ended.
 */
#include "engine_helper/engine/engine.h"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "engine_helper/diagnostics/diagnostics.h"
#include "korvix/platform/known_folders.h"
#include "korvix/platform/folder.h"

namespace korvix::engine {

namespace {

constexpr std::string_view kSource = "engine";
// The longest time Expire waits for the marker writer before it calls the exit hook anyway.
constexpr std::chrono::milliseconds kMarkerWait{100};

// Bounds one start. The timer's task never takes the engine lock: the overrunning start holds it.
class StartDeadline : public std::enable_shared_from_this<StartDeadline> {
 public:
  StartDeadline(platform::Folders* folders, std::string marker_dir, ExitHook exit)
      : folders_(folders), marker_dir_(std::move(marker_dir)), exit_(std::move(exit)) {}

  // Needs an owning shared_ptr, or shared_from_this throws. The timer holds only a weak reference,
  // so a late fire after the start has dropped its deadline finds nothing and does nothing.
  void Arm(TimerFactory& timers, std::chrono::milliseconds span) {
    std::weak_ptr<StartDeadline> self = shared_from_this();
    auto timer = timers.After(span, [self] {
      if (auto d = self.lock()) d->Fire();
    });
    // Taken only after After has returned, because Fire locks the same mutex and may already run
    // by then.
    std::lock_guard<std::mutex> lock(mu_);
    timer_ = std::move(timer);
  }

  bool expired() {
    std::lock_guard<std::mutex> lock(mu_);
    return timed_out_;
  }

  // True when the deadline had not expired. Repeated calls change nothing.
  bool finish() {
    std::unique_ptr<Timer> timer;
    bool ok;
    {
      // Fire and finish settle the race under this lock. If Fire comes first, timed_out_ is set
      // and finish returns false; if finish comes first, done_ makes Fire return without effect.
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
      timer = std::move(timer_);
      ok = !timed_out_;
    }
    // Stopped outside mu_, so that a timer whose Stop waits for its task cannot block against a
    // Fire that waits for mu_.
    if (timer) timer->Stop();
    return ok;
  }

 private:
  void Fire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (done_) return;
      timed_out_ = true;
    }
    // Runs after mu_ is released, so expired() and finish() stay callable while the marker is
    // being written.
    Expire();
  }

  // Leaves the marker (bounded wait: a hung file system must not keep the process alive past
  // its deadline), then ends the process.
  void Expire() {
    // Held by shared_ptr because the detached writer can outlast the wait, and with a hook that
    // returns it can outlast this call too.
    struct Shared {
      std::mutex mu;
      std::condition_variable cv;
      bool written = false;
    };
    auto shared = std::make_shared<Shared>();
    platform::Folders* folders = folders_;
    std::string dir = marker_dir_;
    std::thread([shared, folders, dir] {
      if (folders != nullptr) (void)writeTimeoutMarker(*folders, dir);
      std::lock_guard<std::mutex> lock(shared->mu);
      shared->written = true;
      shared->cv.notify_all();
    }).detach();
    {
      std::unique_lock<std::mutex> lock(shared->mu);
      // The predicate covers a writer that finishes before the wait begins, as well as spurious
      // wakeups.
      shared->cv.wait_for(lock, kMarkerWait, [&] { return shared->written; });
    }
    if (exit_) exit_(kTimeoutExitCode);
  }

  platform::Folders* folders_;
  std::string marker_dir_;
  ExitHook exit_;
  std::mutex mu_;  // the deadline's own lock
  std::unique_ptr<Timer> timer_;
  // Set by finish and never cleared, so timed_out_ can no longer change after it.
  bool done_ = false;
  bool timed_out_ = false;
};

class ThreadTimer final : public Timer {
 public:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
  };
  explicit ThreadTimer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~ThreadTimer() override { Stop(); }
  // Does not wait for the sleeping thread. A thread that has already left its wait still calls its
  // function, so the receiver must tolerate a late fire, as StartDeadline does through done_.
  void Stop() override {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopped = true;
    state_->cv.notify_all();
  }

 private:
  std::shared_ptr<State> state_;
};

class ThreadTimers final : public TimerFactory {
 public:
  std::unique_ptr<Timer> After(std::chrono::milliseconds span,
                               std::function<void()> fire) override {
    auto state = std::make_shared<ThreadTimer::State>();
    // Fixed before the thread exists, so a slow thread launch does not lengthen the span.
    auto due = std::chrono::steady_clock::now() + span;
    std::thread([state, due, fire = std::move(fire)] {
      {
        std::unique_lock<std::mutex> lock(state->mu);
        // True means stopped, even when the stop and the due time coincide; false means the span
        // has passed.
        if (state->cv.wait_until(lock, due, [&] { return state->stopped; })) return;
      }
      // Called with the state unlocked, so the callback may stop its own timer.
      fire();
    }).detach();
    return std::make_unique<ThreadTimer>(state);
  }
};

// "Preparing" and "Stopping" need no mention: Prepare and Stop replace them with "Idle" or
// "Failed" before they release the engine lock.
bool IsActive(std::string_view state) { return state == kStarting || state == kRunning; }

}  // namespace

TimerFactory& SystemTimers() {
  static auto* timers = new ThreadTimers();  // never destroyed: timers may fire at exit
  return *timers;
}

void ProcessExit(int code) { std::_Exit(code); }

Error SystemFileStatus(const std::string& path) {
  std::error_code ec;
  // The bytes of the path are taken as UTF-8. A narrow string would be read in the native code
  // page on Windows and could miss names outside it.
  std::u8string u8(path.begin(), path.end());
  (void)std::filesystem::status(std::filesystem::path(u8), ec);
  if (ec)
    return Error::System(
        "stat " + path, ec.value(), ec.message(),
        ec == std::errc::no_such_file_or_directory ? ErrorKind::kNotFound : ErrorKind::kOther);
  return {};
}

Error writeTimeoutMarker(platform::Folders& folders, const std::string& dir) {
  if (dir.empty()) return {};
  auto folder = folders.OpenSecure(dir);
  if (!folder.ok()) return folder.error();
  return (*folder)->CreateExclusive(std::string(kMarkerName), std::string(kTimeoutMarker));
}

// The assembler, journal, tun provider and core have no fallback and must not be null; the core is
// already used in the constructor body.
Engine::Engine(Options options, Deps deps)
    : opts_(std::move(options)),
      assembler_(deps.assembler),
      journal_(deps.journal),
      tun_(deps.tun),
      core_(deps.core),
      ring_(deps.ring != nullptr ? deps.ring : &diagnostics::Default()),
      timers_(deps.timers != nullptr ? deps.timers : &SystemTimers()),
      exit_(deps.exit ? std::move(deps.exit) : ExitHook([](int code) { ProcessExit(code); })),
      file_status_(deps.file_status ? std::move(deps.file_status) : FileStatus(SystemFileStatus)),
      folders_(deps.folders != nullptr ? deps.folders : &platform::SystemFolders()),
      core_version_(std::move(deps.core_version)) {
  // The handler takes the engine lock, and Run and Stop are called with that lock held. The runner
  // must therefore not report an exit on the calling thread from inside those calls.
  core_->SetExitHandler([this](Error reason) { coreExited(reason); });
}

// The handler holds a raw pointer to this engine, so it is withdrawn before the members go.
Engine::~Engine() { core_->SetExitHandler({}); }

std::unique_ptr<Engine> New(Options options, Deps deps) {
  return std::make_unique<Engine>(std::move(options), std::move(deps));
}

Status Engine::GetStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  // A general reason for an exit that nobody reported. When the runner's report comes first, its
  // own text is already in the status and this call changes nothing.
  noticeCoreExitLocked(Error::New("core exited"));
  return status_;
}

void Engine::coreExited(const Error& reason) {
  std::lock_guard<std::mutex> lock(mu_);
  noticeCoreExitLocked(reason);
}

void Engine::noticeCoreExitLocked(const Error& reason) {
  // Planned stops clear core_up_ first, so their exit reports end here. A late report about an
  // earlier core ends here too, since the current one is still running.
  if (!core_up_ || status_.State != kRunning || core_->Running()) return;
  // The adapter's routes lead into a core that is gone: undo everything, as for a failed start,
  // so that the network works again and the next start is not refused as busy.
  write("core exited while running: " + reason.message());
  failLocked(kStageStart, reason);
}

void Engine::write(std::string_view text) { ring_->Write(kSource, text); }

// Replaces all four fields, so arguments left out clear the old operation id and error. Failures
// pass an empty id, which is why "Failed" carries none.
void Engine::setStatusLocked(std::string_view state, std::string op_id, std::string_view code,
                             std::string message) {
  status_ = Status{std::string(state), std::move(op_id), std::string(code), std::move(message)};
}

// The core learns the asset folder only after both files were found. The first miss ends the
// check, with a message such as "missing geosite.dat: no such file".
Error Engine::applyAssetEnv() {
  if (opts_.AssetsDir.empty()) return Error::New("assets dir not configured");
  for (const char* name : {"geosite.dat", "geoip.dat"}) {
    if (Error err = file_status_(platform::JoinPath(opts_.AssetsDir, name)); !err.ok()) {
      return Error::Wrap(std::string("missing ") + name, err);
    }
  }
  core_->SetAssetLocation(opts_.AssetsDir);
  return {};
}

Error Engine::ensureAssetsLocked() { return applyAssetEnv(); }

Error Engine::validateLocked(std::string_view config) {
  if (Error err = applyAssetEnv(); !err.ok()) return err;
  return core_->Test(config);
}

Error Engine::Validate(std::string_view config) {
  std::lock_guard<std::mutex> lock(mu_);
  return validateLocked(config);
}

void Engine::holdWindowsKeepAdapterLocked() {
  if (owned_) core_->SetKeepAdapter(true);
}

Error Engine::stopXrayForTeardownLocked() {
  holdWindowsKeepAdapterLocked();
  // Cleared before the stop, so the exit it causes is not taken for a crash.
  core_up_ = false;
  return core_->Stop();
}

void Engine::closeOwnedLocked() {
  if (!owned_) return;
  // A close error is only logged: the descriptor and the keep flag must be reset regardless, or
  // the next run would be given an adapter that is no longer owned.
  Error err = owned_->Close();
  if (!err.ok()) write("ownedTun close: " + err.message());
  owned_.reset();
  core_->SetTunDescriptor("");
  core_->SetKeepAdapter(false);
}

Error Engine::recoverLocked() { return journal_->Recover(opts_.RecoveryDir, true); }

// After the core was stopped (stop_err is how that went): releases the owned adapter and
// replays the recovery journal. A failure is recorded in the status and returned; a
// recovery failure is reported with the stop error when both went wrong.
Error Engine::finishTeardownLocked(const Error& stop_err) {
  closeOwnedLocked();
  if (Error rec = recoverLocked(); !rec.ok()) {
    setStatusLocked(kFailed, {}, kStageRecovery, rec.message());
    return !stop_err.ok() ? stop_err : rec;
  }
  if (!stop_err.ok()) {
    setStatusLocked(kFailed, {}, kStageCleanup, stop_err.message());
    return stop_err;
  }
  return {};
}

// Errors of the teardown itself are dropped, so the status keeps the error that caused it. The
// status is set last.
void Engine::failLocked(std::string_view stage, const Error& error) {
  (void)stopXrayForTeardownLocked();
  closeOwnedLocked();
  (void)recoverLocked();
  setStatusLocked(kFailed, {}, stage, error.message());
}

// Assets are checked before anything is torn down, so a missing file leaves adapter and journal as
// they were.
Error Engine::Prepare() {
  std::lock_guard<std::mutex> lock(mu_);
  noticeCoreExitLocked(Error::New("core exited"));
  if (IsActive(status_.State)) return Error::New("cannot prepare while engine is active");
  setStatusLocked(kPreparing);
  if (Error err = ensureAssetsLocked(); !err.ok()) {
    setStatusLocked(kFailed, {}, kStageAssets, err.message());
    return err;
  }
  Error stop_err;
  // A core can still be running in "Failed", for instance after a stop that returned an error.
  if (core_->Running()) stop_err = stopXrayForTeardownLocked();
  if (Error err = finishTeardownLocked(stop_err); !err.ok()) return err;
  // The marker goes only after the recovery succeeded; a failed one has returned above and leaves
  // it in place. Failing to open the folder or remove the file is not an error.
  if (!opts_.TimeoutMarkerDir.empty()) {
    auto folder = folders_->Open(opts_.TimeoutMarkerDir);
    if (folder.ok()) (void)(*folder)->Remove(std::string(kMarkerName));
  }
  setStatusLocked(kIdle);
  return {};
}

Result<std::string> Engine::AssembleOpts(const StartOptions& options) {
  AssembleInput input;
  input.share_link = options.ShareURL;
  input.rules = options.Rules;
  input.global = options.Global;
  input.log_level = options.LogLevel;
  return assembler_->AssembleOpts(input);
}

Error Engine::attachOwnedTunLocked(std::string_view config) {
  auto settings = tun_->ParseSettings(config);
  if (!settings.ok()) return settings.error();
  // The name decides about reuse. A different name closes the old adapter before the new one is
  // opened.
  if (owned_ && owned_->Name() == settings->name) {
    write("ownedTun reuse name=" + settings->name);
    holdWindowsKeepAdapterLocked();
    return {};
  }
  closeOwnedLocked();
  auto opened = tun_->Open(*settings);
  if (!opened.ok()) {
    write("ownedTun unavailable: " + opened.error().message());
    return Error::Wrap("windows owned Wintun", opened.error());
  }
  owned_ = std::move(opened.value());
  // Must follow the assignment, because the call does nothing while owned_ is empty.
  holdWindowsKeepAdapterLocked();
  std::string fd = owned_->FDDecimal();
  core_->SetTunDescriptor(fd);
  write("ownedTun open name=" + owned_->Name() +
        (fd.empty() ? std::string(" (windows adapter)") : " fd=" + fd));
  return {};
}

Error Engine::StartOpts(const StartOptions& options) {
  std::lock_guard<std::mutex> lock(mu_);
  noticeCoreExitLocked(Error::New("core exited"));
  return startLocked(options);
}

Error Engine::startLocked(const StartOptions& options) {
  // Refused before the ring or the status is touched, so the running session keeps its label and
  // operation id.
  if (IsActive(status_.State)) return Error::New("busy");
  // Every secret of the link is known to the ring before any line of this start is written.
  (void)ring_->RegisterShareLink(options.ShareURL);
  ring_->SetOwner(options.OpID);
  write("start requested");
  setStatusLocked(kStarting, options.OpID);
  if (Error err = ensureAssetsLocked(); !err.ok()) {
    failLocked(kStageAssets, err);
    return err;
  }

  auto deadline = std::make_shared<StartDeadline>(folders_, opts_.TimeoutMarkerDir, exit_);
  deadline->Arm(*timers_, opts_.StartTimeout);

  // From here on errors are collected instead of returned, so every path passes the one finish()
  // call below.
  Error err;
  std::string config;
  if (auto assembled = AssembleOpts(options); assembled.ok()) {
    config = std::move(assembled.value());
  } else {
    err = assembled.error();
  }
  if (err.ok()) {
    // The journal returns the configuration text that all later steps use in place of the
    // assembled one.
    auto journaled = options.KeepTunnel ? journal_->Reuse(opts_.RecoveryDir, config)
                                        : journal_->Begin(opts_.RecoveryDir, config);
    if (journaled.ok()) {
      config = std::move(journaled.value());
      if (options.KeepTunnel) write("start keepTunnel=true");
    } else {
      err = journaled.error();
    }
  }
  if (err.ok()) err = attachOwnedTunLocked(config);
  if (err.ok()) err = validateLocked(config);
  // Matters where the exit hook returns: an expired start must not launch the core.
  if (err.ok() && !deadline->expired()) {
    err = core_->Run(config);
    core_up_ = err.ok();
  }

  // The timeout outranks an error of a step: if assembly fails after the deadline has fired, the
  // caller still gets "start timeout".
  if (!deadline->finish()) {
    Error timeout = Error::New("start timeout");
    failLocked(kStageTimeout, timeout);
    return timeout;
  }
  if (!err.ok()) {
    write("start failed: " + err.message());
    failLocked(kStageStart, err);
    return err;
  }
  write("state=Running");
  setStatusLocked(kRunning, options.OpID);
  return {};
}

std::pair<std::string, Error> Engine::ReloadOptsWithState(StartOptions options) {
  std::lock_guard<std::mutex> lock(mu_);
  noticeCoreExitLocked(Error::New("core exited"));
  if (status_.State == kStarting) return {status_.State, Error::New("busy")};
  // A journal record means the network setup of the last start is still in place, so the adapter
  // is carried over to the new run.
  const bool keep = journal_->HasRecord(opts_.RecoveryDir);
  if (keep) {
    write(owned_ ? "reload keepTunnel=true ownedTun=true"
                 : "reload keepTunnel=true keepAdapter=true");
    options.KeepTunnel = true;
  }
  if (status_.State != kIdle || core_->Running()) {
    // With an owned adapter the keep flag has been up since it was attached. Without one it is
    // raised just for this stop and lowered again whether or not the stop succeeded.
    const bool around = keep && !owned_;
    if (around) core_->SetKeepAdapter(true);
    core_up_ = false;
    Error err = core_->Stop();
    if (around) core_->SetKeepAdapter(false);
    if (!err.ok()) return {status_.State, err};
  }
  if (!keep) {
    closeOwnedLocked();
    if (Error err = recoverLocked(); !err.ok()) return {status_.State, err};
  }
  // startLocked refuses "Running" as busy, so the state has to be reset first.
  setStatusLocked(kIdle, options.OpID);
  Error err = startLocked(options);
  return {status_.State, err};
}

Error Engine::ReloadOpts(StartOptions options) {
  return ReloadOptsWithState(std::move(options)).second;
}

Error Engine::Stop(const std::string& op_id) {
  // Written before the lock is taken, so the request shows in the ring even while a long start
  // holds it.
  write("stop requested");
  std::lock_guard<std::mutex> lock(mu_);
  noticeCoreExitLocked(Error::New("core exited"));
  // Nothing to stop, but the journal is replayed all the same. On success the status stays
  // untouched, including the id of the earlier operation.
  if (status_.State == kIdle && !core_->Running()) {
    closeOwnedLocked();
    if (Error err = recoverLocked(); !err.ok()) {
      setStatusLocked(kFailed, {}, kStageRecovery, err.message());
      return err;
    }
    return {};
  }
  setStatusLocked(kStopping, op_id);
  Error stop_err = stopXrayForTeardownLocked();
  if (Error err = finishTeardownLocked(stop_err); !err.ok()) return err;
  setStatusLocked(kIdle, op_id);
  return {};
}

}  // namespace korvix::engine
