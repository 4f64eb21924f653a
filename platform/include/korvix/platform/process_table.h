// Whether a process still runs, and when it started.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "support/error/error.h"

namespace korvix::platform {

struct ProcessStart {
  // A value that is the same for every look-up of one process and differs for another process
  // that later gets the same id; always above 0. Windows: the creation time in nanoseconds
  // since 1970-01-01 UTC. Linux: the start time in clock ticks since boot, plus 1 (boot-relative,
  // so that a change of the wall clock cannot make another process look like the owner).
  int64_t identity = 0;
  // The start time on the wall clock (Linux: boot time plus the start offset).
  std::chrono::system_clock::time_point wall;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The start of a running process; nullopt (no error) when no such process runs (an exited or
  // zombie process counts as gone). A start that cannot be expressed is the error
  // "invalid process start time".
  virtual Result<std::optional<ProcessStart>> StartOf(uint32_t pid) = 0;
  virtual uint32_t CurrentPid() = 0;
};

ProcessTable& SystemProcessTable();

}  // namespace korvix::platform
