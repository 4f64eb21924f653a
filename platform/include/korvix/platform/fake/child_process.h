// An in-memory launcher for tests: each launch is answered by a script, nothing runs, nothing
// waits. A fake child "reads" its standard input until it is closed, then prints its script's
// lines and exits or keeps running.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvix/platform/child_process.h"

namespace korvix::platform::fake {

struct ChildScript {
  Error launch_error;  // fails the launch itself
  // Printed when standard input is closed: (line, is_stderr).
  std::vector<std::pair<std::string, bool>> lines;
  // Exit code once standard input is closed; none keeps the child running.
  std::optional<int> exit_after_stdin;
  bool ignore_terminate = false;  // Terminate leaves it running; only Kill ends it
  bool refuse_stdin = false;      // every write fails, as for a child that went away
};

struct LaunchRecord {
  ChildSpec spec;
  std::string stdin_data;
  bool terminated = false;  // Terminate was called
  bool killed = false;      // Kill was called
  bool exited = false;
  std::optional<int> exit_code;
};

class FakeProcessLauncher : public ProcessLauncher {
 public:
  // Chooses the behaviour of each launch (default: a child that runs until ended).
  std::function<ChildScript(const ChildSpec&)> script;

  Result<std::unique_ptr<ChildProcess>> Launch(const ChildSpec& spec) override;

  // Copies of what each launch saw, in launch order.
  std::vector<LaunchRecord> Launches() const;
  // The number of launched children that have not exited.
  int Running() const;
  // Ends a running child by itself, as a crash would (index in launch order).
  void Crash(std::size_t launch_index, int exit_code);

 private:
  friend class FakeChild;
  mutable std::mutex mu_;
  std::vector<LaunchRecord> records_;
};

}  // namespace korvix::platform::fake
