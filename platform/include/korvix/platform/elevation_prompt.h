// Starting a program with administrator rights after the user has agreed to it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace korvix::platform {

enum class PromptOutcome {
  kStarted,    // the program runs elevated
  kCancelled,  // the user declined
  kRefused,    // Linux: the system did not authorize it (a wrong password, no agent to ask with)
  kFailed,     // the prompt or the start failed otherwise
};

class ElevationPrompt {
 public:
  virtual ~ElevationPrompt() = default;
  // Windows: ShellExecuteExW with the verb "runas", hidden, synchronous; ERROR_CANCELLED is a
  // decline. Linux: "pkexec <program> <args>" from the system's own pkexec (never one found
  // through the environment), which asks through the session's polkit agent, or on the
  // controlling terminal where the session has none; this returns once the prompt has closed:
  // exit 126 is a decline, 127 a refusal, any other end a failure, and a pkexec that has become
  // the program a start. The elevated program's standard input is then a pipe whose write end this
  // process keeps (its lifeline): closing it is the program's console-close event.
  virtual PromptOutcome RunElevated(const std::string& program,
                                    const std::vector<std::string>& args) = 0;
  // Closes every lifeline held for programs started here; returns how many were held.
  virtual std::size_t ReleaseLifelines() = 0;
};

ElevationPrompt& SystemElevationPrompt();

}  // namespace korvix::platform
