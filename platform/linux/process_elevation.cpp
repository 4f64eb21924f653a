/*
 * Reports how far the process can raise its rights: kFull when its effective user is root,
 * kLimited when the system's pkexec can be executed to ask for root, and kStandard otherwise.
 */
#include "korvix/platform/process_elevation.h"

#include <unistd.h>

#include "pkexec.h"

namespace korvix::platform {
namespace {

class LinuxProcessElevation final : public ProcessElevation {
 public:
  Result<ElevationLevel> Current() override {
    if (::geteuid() == 0) return ElevationLevel::kFull;
    if (::access(linux_backend::kPkexecPath, X_OK) == 0) return ElevationLevel::kLimited;
    return ElevationLevel::kStandard;
  }
};

}  // namespace

ProcessElevation& SystemProcessElevation() {
  static LinuxProcessElevation* elevation = new LinuxProcessElevation();  // never destroyed
  return *elevation;
}

}  // namespace korvix::platform
