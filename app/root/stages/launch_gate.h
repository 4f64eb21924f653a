// The navigator's first screen: the home page at once when the first session state is ready,
// with the session refreshed (and a failed guest bootstrap retried) in the background; else a
// waiting screen until one bootstrap has run. While the background work fails for want of the
// service and the session still has no user, it is tried again after 5, 10, 20 and 40 s and
// then every minute, until one try succeeds or the gate goes.
#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "app/async/executor.h"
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
  // The session state has a user session (what the background work is for); empty: never.
  std::function<bool()> sessionHasUser;
  // The loop whose timers run the retries; none: no retries.
  async::Executor* executor = nullptr;
  // A background try failed: `retry` is false for the tries made when the gate was created.
  std::function<void(std::exception_ptr failure, bool retry)> backgroundFailed;
};

class ShellLaunchGate : public std::enable_shared_from_this<ShellLaunchGate> {
 public:
  // The waits before the background work is tried again; the last repeats.
  static constexpr std::array<std::chrono::seconds, 5> kRetryDelays{
      std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(20),
      std::chrono::seconds(40), std::chrono::seconds(60)};

  static std::shared_ptr<ShellLaunchGate> create(LaunchGateDeps deps);
  ~ShellLaunchGate();

  // Once, when the gate is created.
  void start();
  // After the gate's first frame; only a gate that is not ready waits for a bootstrap.
  void onFirstFrame();
  // The gate is gone: no retry follows.
  void dispose();

  bool ready() const { return ready_.value(); }
  async::StateCell<bool>& readyState() { return ready_; }
  // Background bootstraps started by `start` (for tests).
  int backgroundStarts() const { return backgroundStarts_; }
  // Background bootstraps started by the retry schedule (for tests).
  int retries() const { return retries_; }

 private:
  explicit ShellLaunchGate(LaunchGateDeps deps) : deps_(std::move(deps)) {}
  static async::Task<void> waitThenOpen(std::shared_ptr<ShellLaunchGate> self);
  static async::Task<void> runInBackground(std::weak_ptr<ShellLaunchGate> weak, bool retry);
  void startInBackground();
  void failedInBackground(std::exception_ptr failure, bool retry);
  void retryNow();
  bool hasUser() const { return deps_.sessionHasUser && deps_.sessionHasUser(); }

  LaunchGateDeps deps_;
  async::StateCell<bool> ready_{false};
  bool mounted_ = true;
  bool started_ = false;
  bool waiting_ = false;
  int backgroundStarts_ = 0;
  int retries_ = 0;
  std::optional<async::TimerId> retryTimer_;
};

}  // namespace korvix::startup
