/*
 * Plays child processes from scripts, without starting a process or a thread. Launch asks the
 * script callback how the child behaves, stores a record and returns a FakeChild bound to that
 * record by its index. Output lines and the scripted exit happen inside CloseStdin, on the
 * caller's thread. Children write into the launcher's records under its mutex, so the launcher
 * must outlive them.
 */
#include "korvix/platform/fake/child_process.h"

#include <algorithm>

namespace korvix::platform::fake {

class FakeChild final : public ChildProcess {
 public:
  FakeChild(FakeProcessLauncher& owner, std::size_t index, ChildScript script,
            std::function<void(std::string_view, bool)> on_line)
      : owner_(owner), index_(index), script_(std::move(script)), on_line_(std::move(on_line)) {}
  // A child still running when its handle goes is recorded as exited with 137, the code Kill
  // gives.
  ~FakeChild() override {
    if (Alive()) Exit(137);
  }

  int Pid() const override { return 10000 + static_cast<int>(index_); }

  Error WriteStdin(std::string_view data, std::chrono::milliseconds) override {
    if (script_.refuse_stdin) return Error::New("write to child: broken pipe");
    if (stdin_closed_) return Error::New("standard input closed");
    std::lock_guard lock(owner_.mu_);
    owner_.records_[index_].stdin_data += data;
    return {};
  }

  void CloseStdin() override {
    if (stdin_closed_) return;
    // Set before the lines go out, so a callback that closes the input again returns at once. The
    // mutex is not held here, so the callback may also use the child or the launcher.
    stdin_closed_ = true;
    for (const auto& [line, is_stderr] : script_.lines) {
      if (on_line_) on_line_(line, is_stderr);
    }
    if (script_.exit_after_stdin) Exit(*script_.exit_after_stdin);
  }

  bool Alive() override {
    std::lock_guard lock(owner_.mu_);
    return !owner_.records_[index_].exited;
  }

  // The timeout is ignored: a running child gives nullopt at once, as if the wait had run out.
  std::optional<int> Wait(std::chrono::milliseconds) override {
    std::lock_guard lock(owner_.mu_);
    const auto& r = owner_.records_[index_];
    if (!r.exited) return std::nullopt;
    return r.exit_code;
  }

  void Terminate() override {
    {
      std::lock_guard lock(owner_.mu_);
      owner_.records_[index_].terminated = true;
    }
    // The lock above is released first, because Alive and Exit take the same mutex.
    if (!script_.ignore_terminate && Alive()) Exit(143);
  }

  void Kill() override {
    {
      std::lock_guard lock(owner_.mu_);
      owner_.records_[index_].killed = true;
    }
    if (Alive()) Exit(137);
  }

  void DrainOutput(std::chrono::milliseconds) override {}

 private:
  void Exit(int code) {
    std::lock_guard lock(owner_.mu_);
    auto& r = owner_.records_[index_];
    // The first exit wins, so a child ended by Crash keeps that code when its handle is destroyed.
    if (r.exited) return;
    r.exited = true;
    r.exit_code = code;
  }

  FakeProcessLauncher& owner_;
  // An index and not a pointer, because a later Launch can grow the vector and move the records.
  std::size_t index_;
  ChildScript script_;
  std::function<void(std::string_view, bool)> on_line_;
  bool stdin_closed_ = false;
};

Result<std::unique_ptr<ChildProcess>> FakeProcessLauncher::Launch(const ChildSpec& spec) {
  ChildScript s = script ? script(spec) : ChildScript{};
  if (!s.launch_error.ok()) return s.launch_error;
  std::size_t index;
  {
    std::lock_guard lock(mu_);
    index = records_.size();
    LaunchRecord record;
    record.spec = spec;
    // The record drops the callback, so stored copies do not keep alive what it captured; the
    // child gets its own copy below.
    record.spec.on_line = nullptr;
    records_.push_back(std::move(record));
  }
  return std::unique_ptr<ChildProcess>(new FakeChild(*this, index, std::move(s), spec.on_line));
}

std::vector<LaunchRecord> FakeProcessLauncher::Launches() const {
  std::lock_guard lock(mu_);
  return records_;
}

int FakeProcessLauncher::Running() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(
      std::count_if(records_.begin(), records_.end(), [](const auto& r) { return !r.exited; }));
}

}  // namespace korvix::platform::fake

namespace korvix::platform::fake {

void FakeProcessLauncher::Crash(std::size_t launch_index, int exit_code) {
  std::lock_guard lock(mu_);
  // An index that was never launched throws std::out_of_range.
  auto& r = records_.at(launch_index);
  if (r.exited) return;
  r.exited = true;
  r.exit_code = exit_code;
}

}  // namespace korvix::platform::fake
