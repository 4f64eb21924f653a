// The process's environment variables.
#pragma once

#include <string>

namespace korvix::platform {

// The value of an environment variable as UTF-8; "" when it is unset. Windows: read as UTF-16,
// so that a value outside the ANSI code page arrives whole.
std::string EnvironmentValue(const std::string& name);

}  // namespace korvix::platform
