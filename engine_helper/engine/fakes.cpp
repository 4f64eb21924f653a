/*
 * Scripts the engine's collaborators through public fields: a test sets answers and errors
 * beforehand, then reads recorded arguments and event texts afterwards. Journal and tun provider
 * share one plain text search for the name in a configuration, so a name the journal writes is the
 * one the provider parses. EngineRig owns fakes, log and engine, and wires them on the first
 * engine() call, which is when options and core_version are read. Locks cover the log, timers,
 * exit codes and exit handler; the scripted fields have none.
 */
#include "engine_helper/engine/fakes.h"

#include <algorithm>
#include <utility>

namespace korvix::engine::fake {

namespace {
// A fake built without a log still works; its events are dropped.
void Note(EventLog* log, std::string event) {
  if (log != nullptr) log->Add(std::move(event));
}

// Matches compact JSON only: a space after the colon hides the member from both Rename and
// ParseSettings.
constexpr std::string_view kNameKey = "\"name\":\"";

// The configuration with the text of its first "name" member replaced.
std::string Rename(std::string_view config, const std::string& name) {
  std::string out(config);
  // With identity "Korvix-0000000a", {"name":"tun0"} becomes {"name":"Korvix-0000000a"}. A missing
  // key or an unclosed value gives the text back unchanged, and the new name is inserted without
  // escaping.
  size_t at = out.find(kNameKey);
  if (at == std::string::npos) return out;
  at += kNameKey.size();
  size_t end = out.find('"', at);
  if (end == std::string::npos) return out;
  return out.replace(at, end - at, name);
}
}  // namespace

void EventLog::Add(std::string event) {
  std::lock_guard<std::mutex> lock(mu_);
  events_.push_back(std::move(event));
}

std::vector<std::string> EventLog::Events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return events_;
}

void EventLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  events_.clear();
}

Result<std::string> FakeAssembler::AssembleOpts(const AssembleInput& input) {
  inputs.push_back(input);
  Note(log_, "assemble");
  // The input and event are already recorded, while error and config are read only afterwards, so
  // the callback can still change the answer.
  if (during) during();
  if (!error.ok()) return error;
  return config;
}

Result<std::string> FakeJournal::Begin(const std::string& dir, std::string_view config) {
  dirs.push_back(dir);
  Note(log_, "journal begin");
  // A scripted error wins over the duplicate check and leaves `record` as it was.
  if (!begin_error.ok()) return begin_error;
  if (record) return Error::New("journal record already exists");
  record = true;
  return Rename(config, identity);
}

Result<std::string> FakeJournal::Reuse(const std::string& dir, std::string_view config) {
  dirs.push_back(dir);
  Note(log_, "journal reuse");
  // `record` is neither required nor changed here, unlike in Begin.
  if (!reuse_error.ok()) return reuse_error;
  return Rename(config, identity);
}

bool FakeJournal::HasRecord(const std::string& dir) {
  // The query is kept in dirs but not logged, so expected event sequences need not list it.
  dirs.push_back(dir);
  return record;
}

Error FakeJournal::Recover(const std::string& dir, bool allow) {
  dirs.push_back(dir);
  allow_self.push_back(allow);
  Note(log_, "recover");
  // A failed recovery keeps the record, so a later Begin still reports a duplicate.
  if (!recover_error.ok()) return recover_error;
  record = false;
  return {};
}

Error FakeOwnedTun::Close() {
  Note(log_, "tun close " + name_);
  return close_error_;
}

Result<TunSettings> FakeTunProvider::ParseSettings(std::string_view config) {
  if (!parse_error.ok()) return parse_error;
  // The assembler's default configuration yields "tun0" here, or the journal's identity once Begin
  // or Reuse has rewritten it.
  size_t at = config.find(kNameKey);
  if (at == std::string_view::npos) return Error::New("no tun inbound");
  at += kNameKey.size();
  size_t end = config.find('"', at);
  if (end == std::string_view::npos) return Error::New("no tun inbound");
  TunSettings settings;
  settings.name = std::string(config.substr(at, end - at));
  return settings;
}

Result<std::unique_ptr<OwnedTun>> FakeTunProvider::Open(const TunSettings& settings) {
  // Logged before the error check, so failed attempts show in the log while `opened` counts
  // successes only.
  Note(log_, "tun open " + settings.name);
  if (!open_error.ok()) return open_error;
  ++opened;
  return std::unique_ptr<OwnedTun>(
      std::make_unique<FakeOwnedTun>(settings.name, fd, log_, close_error));
}

Error FakeCoreRunner::Run(std::string_view config) {
  // Refused configurations are recorded too, so the vector's size counts attempts, not starts.
  run_configs.emplace_back(config);
  Note(log_, "core run");
  if (running) return Error::New("core already running");
  if (!run_error.ok()) return run_error;
  running = true;
  return {};
}

Error FakeCoreRunner::Stop() {
  Note(log_, std::string("core stop keep=") + (keep_adapter ? "1" : "0"));
  // The core counts as stopped even when stop_error is returned, and the exit handler is not
  // called.
  running = false;
  return stop_error;
}

Error FakeCoreRunner::Test(std::string_view config) {
  test_configs.emplace_back(config);
  Note(log_, "core test");
  // Runs before the check below, so a callback that starts the core makes this test fail with
  // "core running".
  if (during_test) during_test();
  if (running) return Error::New("core running");
  return test_error;
}

bool FakeCoreRunner::Running() { return running; }

void FakeCoreRunner::SetKeepAdapter(bool on) {
  // Only a change is logged; setting the same value again leaves no event.
  if (on != keep_adapter) Note(log_, std::string("keep=") + (on ? "1" : "0"));
  keep_adapter = on;
}

void FakeCoreRunner::SetAssetLocation(const std::string& dir) { asset_location = dir; }

void FakeCoreRunner::SetTunDescriptor(const std::string& fd_decimal) {
  tun_descriptor = fd_decimal;
}

void FakeCoreRunner::SetExitHandler(std::function<void(Error)> handler) {
  std::lock_guard<std::mutex> lock(handler_mu_);
  exit_handler_ = std::move(handler);
}

void FakeCoreRunner::Exit(int code) {
  Note(log_, "core exit " + std::to_string(code));
  // Cleared before the handler runs, so the handler already sees a stopped core.
  running = false;
  // Held during the call, so SetExitHandler waits for a running handler to finish; the handler
  // itself must therefore not call it.
  std::lock_guard<std::mutex> lock(handler_mu_);
  if (exit_handler_) exit_handler_(Error::New("core exited with code " + std::to_string(code)));
}

namespace {
// Borrows the factory's mutex, so the factory must outlive it. The entry is shared: dropping this
// handle without Stop leaves the timer armed.
class ManualTimer final : public Timer {
 public:
  ManualTimer(std::mutex* mu, std::shared_ptr<ManualTimerFactory::Entry> entry)
      : mu_(mu), entry_(std::move(entry)) {}
  void Stop() override {
    std::lock_guard<std::mutex> lock(*mu_);
    entry_->stopped = true;
  }

 private:
  std::mutex* mu_;
  std::shared_ptr<ManualTimerFactory::Entry> entry_;
};
}  // namespace

std::unique_ptr<Timer> ManualTimerFactory::After(std::chrono::milliseconds span,
                                                 std::function<void()> fire) {
  std::lock_guard<std::mutex> lock(mu_);
  auto entry = std::make_shared<Entry>();
  entry->fire = std::move(fire);
  entries_.push_back(entry);
  spans_.push_back(span);
  return std::make_unique<ManualTimer>(&mu_, entry);
}

bool ManualTimerFactory::FireAll() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& e : entries_) {
      if (e->stopped || e->fired) continue;
      e->fired = true;
      due.push_back(e->fire);
    }
  }
  // Called after unlocking, so callbacks may arm or stop timers. One armed here waits for the next
  // FireAll; stopping another of this batch comes too late, as its function is already collected.
  for (auto& f : due) f();
  return !due.empty();
}

std::vector<std::chrono::milliseconds> ManualTimerFactory::spans() const {
  std::lock_guard<std::mutex> lock(mu_);
  return spans_;
}

int ManualTimerFactory::armed() const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (auto& e : entries_) n += (!e->stopped && !e->fired) ? 1 : 0;
  return n;
}

int ManualTimerFactory::stopped() const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  // Counts a timer stopped after firing as well, which armed() leaves out.
  for (auto& e : entries_) n += e->stopped ? 1 : 0;
  return n;
}

ExitHook ExitRecorder::Hook() {
  // The hook keeps a pointer to the recorder, which must outlive it, and returns to its caller.
  return [this](int code) {
    std::lock_guard<std::mutex> lock(mu_);
    codes_.push_back(code);
  };
}

std::vector<int> ExitRecorder::codes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return codes_;
}

EngineRig::EngineRig() {
  options.AssetsDir = "/assets";
  options.TimeoutMarkerDir = "/journal";
  options.RecoveryDir = "/journal";
}

Deps EngineRig::FakeDeps() {
  Deps deps;
  deps.assembler = &assembler;
  deps.journal = &journal;
  deps.tun = &tun;
  deps.core = &core;
  deps.ring = &ring;
  deps.folders = &folders;
  return deps;
}

Engine& EngineRig::engine() {
  if (!built) {
    Deps deps = FakeDeps();
    deps.timers = &timers;
    deps.exit = exits.Hook();
    deps.core_version = core_version;
    // Reads `missing` at each query, so a test can add or remove paths after the engine is built.
    // Paths must match exactly.
    deps.file_status = [this](const std::string& path) -> Error {
      if (std::find(missing.begin(), missing.end(), path) != missing.end()) {
        return Error::New("no such file", ErrorKind::kNotFound);
      }
      return {};
    };
    // `built` is the rig's last member and so is destroyed first, while the fakes it points to
    // still exist.
    built = New(options, std::move(deps));
  }
  return *built;
}

}  // namespace korvix::engine::fake
