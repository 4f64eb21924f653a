#include "host/instance_check.h"

namespace korvix::host {

bool CheckSingleInstance(const InstanceCheckDeps& deps) {
  switch (deps.guard.Acquire()) {
    case platform::InstanceGuard::kOwned:
      return true;
    case platform::InstanceGuard::kUnavailable:
      deps.debug("[Korvix] CreateMutexW failed; continuing without single-instance guard\n");
      return true;
    case platform::InstanceGuard::kAnotherInstance:
      break;
  }
  for (int i = 0; i < kShowTries; ++i) {
    if (deps.guard.ShowRunningInstance()) {
      deps.log("event=native_single_instance_exit window_found=1");
      return false;
    }
    deps.wait(kShowRetryWait);
  }
  deps.log("event=native_single_instance_exit window_found=0");
  deps.debug("[Korvix] Existing instance detected but window was not found\n");
  return false;
}

}  // namespace korvix::host
