/*
 * Joins paths by the running system's rules through the three-argument JoinPath.
 */
#include "korvix/platform/host_paths.h"
#include "korvix/platform/known_folders.h"

namespace korvix::platform {

std::string JoinPath(std::string_view dir, std::string_view name) {
  return JoinPath(dir, name, SystemPathRules());
}

}  // namespace korvix::platform
