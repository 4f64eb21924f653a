// The navigator's first screen: the home page at once when the first session state is ready,
// with the session refreshed (and a failed guest bootstrap retried) in the background; else a
// waiting screen until one bootstrap has run.
#pragma once

#include <functional>
#include <memory>

#include "app/async/state_cell.h"
#include "app/async/task.h"

namespace korvix::startup {

struct LaunchGateDeps {
  std::function<bool()> sessionBootstrapped;
  // The session state is signed in or has a user session.
  std::function<bool()> sessionHasIdentity;
  std::function<bool()> storedLoggedIn;
  // The session controller's bootstrap; a second start joins the running one.
  std::function<async::Task<void>()> bootstrapShell;
};

class ShellLaunchGate : public std::enable_shared_from_this<ShellLaunchGate> {
 public:
  static std::shared_ptr<ShellLaunchGate> create(LaunchGateDeps deps);

  // Once, when the gate is created.
  void start();
  // After the gate's first frame; only a gate that is not ready waits for a bootstrap.
  void onFirstFrame();
  void dispose() { mounted_ = false; }

  bool ready() const { return ready_.value(); }
  async::StateCell<bool>& readyState() { return ready_; }
  // Background bootstraps started by `start` (for tests).
  int backgroundStarts() const { return backgroundStarts_; }

 private:
  explicit ShellLaunchGate(LaunchGateDeps deps) : deps_(std::move(deps)) {}
  static async::Task<void> waitThenOpen(std::shared_ptr<ShellLaunchGate> self);
  void startInBackground();

  LaunchGateDeps deps_;
  async::StateCell<bool> ready_{false};
  bool mounted_ = true;
  bool started_ = false;
  bool waiting_ = false;
  int backgroundStarts_ = 0;
};

}  // namespace korvix::startup
