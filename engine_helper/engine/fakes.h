// Scriptable in-memory collaborators of the engine, for tests of the engine and of what drives
// it. Every fake appends what it was asked to do to a shared EventLog, so that a test can check
// the order of a teardown across collaborators.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine_helper/diagnostics/diagnostics.h"
#include "engine_helper/engine/collaborators.h"
#include "engine_helper/engine/engine.h"
#include "korvix/platform/fake/folders.h"

namespace korvix::engine::fake {

class EventLog {
 public:
  void Add(std::string event);
  std::vector<std::string> Events() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<std::string> events_;
};

// Answers with `config` (or `error` when set). `during` runs inside AssembleOpts before it
// answers (a test fires the start deadline from there).
class FakeAssembler final : public Assembler {
 public:
  explicit FakeAssembler(EventLog* log = nullptr) : log_(log) {}
  Result<std::string> AssembleOpts(const AssembleInput& input) override;

  std::string config = R"({"inbounds":[{"protocol":"tun","settings":{"name":"tun0"}}]})";
  Error error;
  std::function<void()> during;
  std::vector<AssembleInput> inputs;

 private:
  EventLog* log_;
};

// A journal whose record is the flag `record`. Begin writes it (and fails when it is set),
// Recover clears it. Begin and Reuse give the TUN inbound the journaled identity: the text of
// the first "name" member becomes `identity`.
class FakeJournal final : public Journal {
 public:
  explicit FakeJournal(EventLog* log = nullptr) : log_(log) {}
  Result<std::string> Begin(const std::string& dir, std::string_view config) override;
  Result<std::string> Reuse(const std::string& dir, std::string_view config) override;
  bool HasRecord(const std::string& dir) override;
  Error Recover(const std::string& dir, bool allow_self) override;

  bool record = false;
  std::string identity = "Korvix-0000000a";
  Error begin_error;
  Error reuse_error;
  Error recover_error;
  std::vector<std::string> dirs;  // the folder of every call
  std::vector<bool> allow_self;   // of every Recover

 private:
  EventLog* log_;
};

class FakeOwnedTun final : public OwnedTun {
 public:
  FakeOwnedTun(std::string name, std::string fd, EventLog* log, Error close_error)
      : name_(std::move(name)),
        fd_(std::move(fd)),
        log_(log),
        close_error_(std::move(close_error)) {}
  std::string Name() const override { return name_; }
  std::string FDDecimal() const override { return fd_; }
  Error Close() override;

 private:
  std::string name_;
  std::string fd_;
  EventLog* log_;
  Error close_error_;
};

// Parses the adapter name as the text between "\"name\":\"" and the next quotation mark (the
// fakes' configurations are plain); `parse_error` and `open_error` make the steps fail.
class FakeTunProvider final : public TunProvider {
 public:
  explicit FakeTunProvider(EventLog* log = nullptr) : log_(log) {}
  Result<TunSettings> ParseSettings(std::string_view config) override;
  Result<std::unique_ptr<OwnedTun>> Open(const TunSettings& settings) override;

  Error parse_error;
  Error open_error;
  Error close_error;  // given to every adapter opened from now on
  std::string fd;     // FDDecimal of every adapter opened from now on
  int opened = 0;

 private:
  EventLog* log_;
};

// A core that runs after a successful Run until Stop. Events record the keep-adapter setting at
// the time of each stop ("stop keep=1").
class FakeCoreRunner final : public CoreRunner {
 public:
  explicit FakeCoreRunner(EventLog* log = nullptr) : log_(log) {}
  Error Run(std::string_view config) override;
  Error Stop() override;
  Error Test(std::string_view config) override;
  bool Running() override;
  void SetKeepAdapter(bool on) override;
  void SetAssetLocation(const std::string& dir) override;
  void SetTunDescriptor(const std::string& fd_decimal) override;
  void SetExitHandler(std::function<void(Error reason)> handler) override;
  // The running core exits by itself, as a crash would: the exit handler is told.
  void Exit(int code);

  bool running = false;
  bool keep_adapter = false;
  std::string asset_location;
  std::string tun_descriptor;
  Error run_error;
  Error stop_error;
  Error test_error;
  std::function<void()> during_test;
  std::vector<std::string> run_configs;
  std::vector<std::string> test_configs;

 private:
  EventLog* log_;
  std::mutex handler_mu_;
  std::function<void(Error)> exit_handler_;
};

// Timers that fire only when the test says so.
class ManualTimerFactory final : public TimerFactory {
 public:
  std::unique_ptr<Timer> After(std::chrono::milliseconds span, std::function<void()> fire) override;
  // Runs, on the calling thread, every armed timer that has not been stopped; true when one ran.
  bool FireAll();
  // The spans of every timer armed so far.
  std::vector<std::chrono::milliseconds> spans() const;
  int armed() const;  // timers neither fired nor stopped
  int stopped() const;

  struct Entry {
    std::function<void()> fire;
    bool stopped = false;
    bool fired = false;
  };

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Entry>> entries_;
  std::vector<std::chrono::milliseconds> spans_;
};

// Records exit codes instead of ending the process.
class ExitRecorder {
 public:
  ExitHook Hook();
  std::vector<int> codes() const;

 private:
  mutable std::mutex mu_;
  std::vector<int> codes_;
};

// An engine over the fakes above, with its asset folder "/assets" (every file present unless
// named in `missing`) and its journal and marker folder "/journal". Built at the first engine().
struct EngineRig {
  EngineRig();
  Engine& engine();
  // The rig's fakes wired into a Deps; timers, exit hook, core version and file status are
  // left for the caller to choose.
  Deps FakeDeps();

  Options options;
  EventLog log;
  FakeAssembler assembler{&log};
  FakeJournal journal{&log};
  FakeTunProvider tun{&log};
  FakeCoreRunner core{&log};
  ManualTimerFactory timers;
  ExitRecorder exits;
  platform::fake::FakeFolders folders;
  diagnostics::Ring ring;
  std::vector<std::string> missing;  // asset paths whose status query fails
  std::string core_version = "v1.2.3";
  std::unique_ptr<Engine> built;
};

}  // namespace korvix::engine::fake
