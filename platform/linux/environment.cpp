/*
 * Reads environment variables; an unset one and an empty one look the same.
 */
#include "korvix/platform/environment.h"

#include <cstdlib>

namespace korvix::platform {

std::string EnvironmentValue(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace korvix::platform
