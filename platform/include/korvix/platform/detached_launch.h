// Starting a program that outlives this process and shares nothing with it: no window, no
// console, no inherited handles or descriptors.
#pragma once

#include <string>
#include <vector>

#include "support/error/error.h"

namespace korvix::platform {

class DetachedLauncher {
 public:
  virtual ~DetachedLauncher() = default;
  // Starts `program` (an absolute path) with `args` after its name. Windows: CreateProcessW
  // with the command line "\"program\" args...", no handle inheritance, CREATE_NO_WINDOW |
  // DETACHED_PROCESS, this process's environment and folder. Linux: posix_spawn in a new
  // session with its standard streams on /dev/null and no other descriptor inherited; the
  // child is reaped when it ends.
  virtual Error Launch(const std::string& program, const std::vector<std::string>& args) = 0;
};

DetachedLauncher& SystemDetachedLauncher();

}  // namespace korvix::platform
