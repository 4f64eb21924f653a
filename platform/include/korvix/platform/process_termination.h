// Ending another process, and telling whether it belongs to the same user and session.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvix::platform {

enum class TerminateOutcome {
  kTerminated,  // ended (the wait for its end may have run out)
  kGone,        // there was no such process any more
  kFailed,      // it may not be ended by this process
};

class ProcessTerminator {
 public:
  virtual ~ProcessTerminator() = default;
  // Ends `pid` at once and waits up to `wait` for it to end. Windows: TerminateProcess with exit
  // code 0. Linux: SIGKILL through a pidfd.
  virtual TerminateOutcome Terminate(uint32_t pid, std::chrono::milliseconds wait) = 0;
  // True when `pid` runs for this process's user in this process's session (Windows: the token
  // user and the terminal session; Linux: the real user id and the login session id).
  virtual bool SameUserAndSession(uint32_t pid) = 0;
};

ProcessTerminator& SystemProcessTerminator();

}  // namespace korvix::platform
