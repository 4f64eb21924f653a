// How much administrative power this process holds, for deciding how to start the elevated
// engine helper.
#pragma once

#include "support/error/error.h"

namespace korvix::platform {

enum class ElevationLevel {
  kFull,      // may start an elevated program directly (Windows: elevated token; Linux: euid 0)
  kLimited,   // may ask the user to elevate (Windows: a filtered administrator token; Linux: the
              // system's pkexec is installed)
  kStandard,  // neither
};

class ProcessElevation {
 public:
  virtual ~ProcessElevation() = default;
  // The level of the current process; an error when the token (Linux: nothing) cannot be read.
  virtual Result<ElevationLevel> Current() = 0;
};

ProcessElevation& SystemProcessElevation();

}  // namespace korvix::platform
