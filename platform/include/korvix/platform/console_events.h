// The console's interrupt and termination events, for a console program that must clean up
// before it ends.
#pragma once

#include <memory>

#include "support/error/error.h"

namespace korvix::platform {

enum class ConsoleEvent {
  kInterrupt,    // Ctrl+C, Ctrl+Break; SIGINT
  kTermination,  // console close, log-off, shut-down; SIGTERM, SIGHUP, or the end of the
                 // lifeline: the standard input, when it is a pipe, reaching its end
};

class ConsoleEvents {
 public:
  virtual ~ConsoleEvents() = default;
  // Blocks until the first event. Later events are not queued (there is room for one).
  virtual ConsoleEvent Wait() = 0;
  // Serve mode has finished its clean-up. On Windows a close, log-off or shut-down event is held
  // until this is called (the system ends the process once the handler returns).
  virtual void ServeReturned() = 0;
};

// Starts listening for the events. Only one subscription may exist in a process.
Result<std::unique_ptr<ConsoleEvents>> SubscribeConsoleEvents();

}  // namespace korvix::platform
