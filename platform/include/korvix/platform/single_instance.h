// The guard that lets one instance of the desktop program run, and the way a second start asks
// the running one to bring its window forward.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvix::platform {

enum class InstanceGuard {
  kOwned,            // this process holds the guard until Release or exit
  kAnotherInstance,  // another instance holds it (also when the system denies access to it)
  kUnavailable,      // the guard could not be created
};

// An entry at the guard's place that was not used, because it is not a folder of the user's own
// that only the user can write (another user's folder, file or link, or a link, a file or an
// open folder of the user's).
struct GuardRefusal {
  std::string path;
  std::string kind;         // "folder", "file", "link" or "entry"
  unsigned long owner = 0;  // the entry's owner (a user id)
  std::string guard;        // the folder the guard went to instead; empty when none could be had
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;

  // Windows: the machine-wide named mutex "Global\KorvixSingleInstanceMutex". Linux: flock on
  // $XDG_RUNTIME_DIR/Korvix/instance.lock ("Korvix-<uid>" in the temporary folder when there is
  // no runtime folder) and on the same file in the user's own state folder
  // (${XDG_STATE_HOME:-~/.local/state}/Korvix), which alone is the guard when the first place is
  // refused.
  virtual InstanceGuard Acquire() = 0;
  // What the last Acquire refused, in order.
  virtual std::vector<GuardRefusal> Refusals() const { return {}; }
  // Gives the guard up; the system also drops it when the process ends.
  virtual void Release() = 0;

  // One attempt, from a second start, to have the running instance show its window; true when it
  // was reached. Windows: finds the top-level window by its class (and title, when one was given),
  // restores, shows and raises it. Linux: asks over the local socket beside the lock file.
  virtual bool ShowRunningInstance() = 0;
  // In the owning instance: `on_show` runs, on a thread of the guard's own, each time a second
  // start asks. Windows needs nothing (the window is found by class).
  virtual void ServeShowRequests(std::function<void()> on_show) = 0;
};

// The system's guard. `window_class` names the host window's class for the Windows look-up.
std::unique_ptr<SingleInstance> NewSystemSingleInstance(const wchar_t* window_class);
// Windows only: the look-up also wants the window's title to be `window_title`.
std::unique_ptr<SingleInstance> NewSystemSingleInstance(const wchar_t* window_class,
                                                        const wchar_t* window_title);

}  // namespace korvix::platform
