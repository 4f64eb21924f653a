/*
 * Gives the shared code the POSIX path rules as this platform's own.
 */
#include "korvix/platform/host_paths.h"

namespace korvix::platform {
const PathRules& SystemPathRules() { return kPosixPathRules; }
}  // namespace korvix::platform
