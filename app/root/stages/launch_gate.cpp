#include "app/root/stages/launch_gate.h"

#include <algorithm>

#include "app/async/combinators.h"
#include "app/business/errors/errors.h"

namespace korvix::startup {

std::shared_ptr<ShellLaunchGate> ShellLaunchGate::create(LaunchGateDeps deps) {
  return std::shared_ptr<ShellLaunchGate>(new ShellLaunchGate(std::move(deps)));
}

ShellLaunchGate::~ShellLaunchGate() { dispose(); }

void ShellLaunchGate::dispose() {
  mounted_ = false;
  if (retryTimer_ && deps_.executor) deps_.executor->cancel(*retryTimer_);
  retryTimer_.reset();
}

async::Task<void> ShellLaunchGate::runInBackground(std::weak_ptr<ShellLaunchGate> weak,
                                                   bool retry) {
  std::function<async::Task<void>()> bootstrap;
  if (auto self = weak.lock()) bootstrap = self->deps_.bootstrapShell;
  if (!bootstrap) co_return;
  async::Task<void> run = bootstrap();
  const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(run));
  // Its outcome shows through the session state; only a failure is looked at here.
  if (outcome) co_return;
  if (auto self = weak.lock()) self->failedInBackground(outcome.error(), retry);
}

void ShellLaunchGate::startInBackground() {
  ++backgroundStarts_;
  async::detach(runInBackground(weak_from_this(), false), [](std::exception_ptr) {});
}

void ShellLaunchGate::failedInBackground(std::exception_ptr failure, bool retry) {
  if (deps_.backgroundFailed) deps_.backgroundFailed(failure, retry);
  // Asked again later only while the service could not answer and nothing else brought a user
  // meanwhile (a tap on Connect, a sign-in); one retry waits at a time.
  if (!mounted_ || !deps_.executor || retryTimer_ || hasUser()) return;
  if (!business::isTransientServiceFailure(failure)) return;
  const std::size_t step = std::min<std::size_t>(retries_, kRetryDelays.size() - 1);
  std::weak_ptr<ShellLaunchGate> weak = weak_from_this();
  retryTimer_ = deps_.executor->postAfter(kRetryDelays[step], [weak] {
    if (auto self = weak.lock()) self->retryNow();
  });
}

void ShellLaunchGate::retryNow() {
  retryTimer_.reset();
  if (!mounted_ || hasUser()) return;
  ++retries_;
  async::detach(runInBackground(weak_from_this(), true), [](std::exception_ptr) {});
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
  // Whatever the bootstrap's outcome, the home page shows the session as it is.
  async::Task<void> bootstrap = self->deps_.bootstrapShell();
  co_await async::settled(std::move(bootstrap));
  if (self->mounted_) self->ready_.set(true);
}

}  // namespace korvix::startup
