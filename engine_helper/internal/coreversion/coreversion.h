// The version of the proxy core this helper is built for. It comes from the build settings
// (the core the build pins and ships beside the helper), never from running the core: the
// helper answers "version" and "status" without starting anything.
#pragma once

#include <string>

namespace korvix::coreversion {

// The core's three version numbers joined by dots ("1.8.24").
std::string Marketing();
// The version text of the core module the helper was built with, or "" when the build
// carries none.
std::string Module();

}  // namespace korvix::coreversion
