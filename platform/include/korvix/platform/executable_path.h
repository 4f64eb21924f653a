// The running program's own file.
#pragma once

#include <string>

#include "support/error/error.h"

namespace korvix::platform {

// The path of the running executable. With `resolve_links` false it is the path as the system
// reports it for the process; with true every symbolic link (or junction) in it is resolved.
Result<std::string> OwnExecutablePath(bool resolve_links);

}  // namespace korvix::platform
