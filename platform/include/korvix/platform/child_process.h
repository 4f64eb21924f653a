// Child processes whose life is tied to ours: started with a given environment and pipes on
// their standard streams, their output read line by line, and ended when this process ends
// (Linux: the child asks for SIGKILL when its parent dies; Windows: a kill-on-close Job object).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error/error.h"

namespace korvix::platform {

using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

struct ChildSpec {
  std::string program;            // absolute path of the program file
  std::vector<std::string> args;  // arguments after the program name
  EnvironmentList environment;    // the child's whole environment
  // Linux: open descriptors (3 and above) the child keeps under the same numbers; every other
  // descriptor but its three standard streams is closed in the child. Ignored on Windows.
  std::vector<int> inherit_fds;
  // Each line of standard output (`is_stderr` false) or standard error, without its line end
  // (LF, or CR LF). A line longer than 64 KiB is delivered in parts. Called on a reader thread
  // that the child owns; never after the ChildProcess is destroyed.
  std::function<void(std::string_view line, bool is_stderr)> on_line;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;  // kills a child still running and joins its reader
  virtual int Pid() const = 0;
  // Writes all of `data` to the child's standard input within `timeout` (a child that does not
  // read, or has exited, fails the write instead of blocking it).
  virtual Error WriteStdin(std::string_view data, std::chrono::milliseconds timeout) = 0;
  // Closes the child's standard input (end of file for the child).
  virtual void CloseStdin() = 0;
  // True while the child has not exited.
  virtual bool Alive() = 0;
  // Waits up to `timeout` for the child to exit; its exit code (128 + signal on Linux when it
  // was killed by a signal), or nothing when it still runs.
  virtual std::optional<int> Wait(std::chrono::milliseconds timeout) = 0;
  // Asks the child to end (Linux: SIGTERM). Windows has no such request for a console-less
  // child, so there it ends the child at once, as Kill does.
  virtual void Terminate() = 0;
  // Ends the child at once (SIGKILL / TerminateProcess).
  virtual void Kill() = 0;
  // Waits until every line the child wrote has been delivered (after it has exited).
  virtual void DrainOutput(std::chrono::milliseconds timeout) = 0;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual Result<std::unique_ptr<ChildProcess>> Launch(const ChildSpec& spec) = 0;
};

// The system's launcher. On Linux every child is forked from one long-lived thread, because the
// parent-death signal fires when the forking thread ends, not the process.
ProcessLauncher& SystemProcessLauncher();

// This process's environment, in order.
EnvironmentList CurrentEnvironment();

// No error when the program file at `path` cannot be changed by other users: a regular file
// (after links are resolved) that only its owner may write, owned by the administrator or by
// this process's user, and without access-list entries that grant others write access
// (Windows: no allow entry granting write, delete or ownership rights to any account other than
// SYSTEM, Administrators, TrustedInstaller or this process's user).
Error CheckProgramFileTrusted(const std::string& path);

}  // namespace korvix::platform
