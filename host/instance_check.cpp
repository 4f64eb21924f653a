/*
 * Decides whether this start may go on. It tries to take the guard, reports the entries refused on
 * the way and then acts on the outcome: go on, tell the user that no guard could be had, or ask
 * the running instance to show its window. Logging, waiting and messages go through the functions
 * passed in.
 */
#include "host/instance_check.h"

namespace korvix::host {
namespace {

// "event=native_single_instance_refused kind=link owner=65534"
void ReportRefusals(const InstanceCheckDeps& deps) {
  for (const platform::GuardRefusal& r : deps.guard.Refusals()) {
    const std::string owner = std::to_string(r.owner);
    deps.log(("event=native_single_instance_refused kind=" + r.kind + " owner=" + owner).c_str());
    // The event above is logged in any case; only this longer line is optional, and calling an
    // empty std::function would throw.
    if (!deps.warn) continue;
    deps.warn("[Korvix] single-instance guard: " + r.path + " is a " + r.kind + " of user " +
              owner + ", not a folder of this user's own that only this user can write: refused" +
              (r.guard.empty() ? std::string() : "; the guard is in " + r.guard + " instead"));
  }
}

}  // namespace

bool CheckSingleInstance(const InstanceCheckDeps& deps) {
  const platform::InstanceGuard got = deps.guard.Acquire();
  // Comes before the outcome is looked at, so refusals are reported even when the start goes on.
  ReportRefusals(deps);
  switch (got) {
    case platform::InstanceGuard::kOwned:
      return true;
    case platform::InstanceGuard::kUnavailable: {
      // Two instances would share one preference file and one engine helper: without a guard
      // this start does not go on.
      deps.log("event=native_single_instance_unavailable");
      deps.debug("[Korvix] CreateMutexW failed; no single-instance guard, so this start ends\n");
      const std::string message =
          "Korvix cannot start: it could not set up the guard that keeps a second copy of Korvix "
          "from running, and two copies would share one settings file and one VPN engine. Check "
          "that your own folders for Korvix belong to you and can be written, then start Korvix "
          "again.";
      if (deps.warn) deps.warn("[Korvix] " + message);
      if (deps.alert) deps.alert(message);
      return false;
    }
    case platform::InstanceGuard::kAnotherInstance:
      break;
  }
  // The wait follows each miss, the last included: ten misses take 10 x 150 = 1500 ms.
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
