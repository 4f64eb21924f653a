#include "app/root/startup/launch_gate.h"

#include "app/async/combinators.h"

namespace korvix::startup {

std::shared_ptr<ShellLaunchGate> ShellLaunchGate::create(LaunchGateDeps deps) {
  return std::shared_ptr<ShellLaunchGate>(new ShellLaunchGate(std::move(deps)));
}

void ShellLaunchGate::startInBackground() {
  ++backgroundStarts_;
  // Its outcome shows through the session state; a failure here changes nothing.
  async::detach(deps_.bootstrapShell(), [](std::exception_ptr) {});
}

void ShellLaunchGate::start() {
  if (started_) return;
  started_ = true;
  const bool storedLoggedIn = deps_.storedLoggedIn();
  ready_.set(deps_.sessionBootstrapped() || storedLoggedIn);
  if (!ready_.value()) return;
  if (storedLoggedIn) startInBackground();
  // The cold start ended without a session: ask for a guest session again.
  if (!deps_.sessionHasIdentity()) startInBackground();
}

void ShellLaunchGate::onFirstFrame() {
  if (ready_.value() || waiting_ || !started_) return;
  waiting_ = true;
  async::detach(waitThenOpen(shared_from_this()), [](std::exception_ptr) {});
}

async::Task<void> ShellLaunchGate::waitThenOpen(std::shared_ptr<ShellLaunchGate> self) {
  try {
    async::Task<void> bootstrap = self->deps_.bootstrapShell();
    co_await bootstrap;
  } catch (...) {
    // The home page shows the session as it is.
  }
  if (self->mounted_) self->ready_.set(true);
}

}  // namespace korvix::startup
