#include "app/business/expiry/auth_session_coordinator.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "app/business/errors/errors.h"

namespace korvix::business {

using async::Promise;
using async::Task;
using Phase = SessionConnectionControl::Phase;

namespace {

// Whether the sign-out failed because another session change overtook it.
bool overtaken(const async::Outcome<void>& signOut) {
  if (!signOut.failedWith<ApiException>()) return false;
  try {
    signOut.rethrow();
  } catch (const ApiException& e) {
    return e.code() == "stale_session";
  }
  return false;
}

}  // namespace

AuthSessionCoordinator::AuthSessionCoordinator(TokenStore& tokenStore,
                                               ShellSessionController& session,
                                               SessionConnectionControl& connection,
                                               AuthSessionFlags& flags)
    : tokenStore_(tokenStore), session_(session), connection_(connection), flags_(flags) {}

bool AuthSessionCoordinator::connectionNeedsStop() const {
  const Phase p = connection_.phase();
  return p == Phase::connected || p == Phase::connecting || p == Phase::disconnecting ||
         connection_.errorCode() == connection_error::kStopFailed;
}

bool AuthSessionCoordinator::oldConnectionStopped() const { return !connectionNeedsStop(); }

Task<void> AuthSessionCoordinator::onSessionUnauthorized(SessionStamp stamp) {
  if (recovering_ || !tx().isCurrent(stamp)) return Task<void>::completed();
  recovering_ = true;
  Promise<void> signedOut;
  Task<void> handled = signedOut.task();
  Promise<void> done;
  recoveryDone_ = done.task();
  async::detach(recover(stamp, std::move(signedOut), std::move(done)), nullptr);
  return handled;
}

Task<void> AuthSessionCoordinator::recover(SessionStamp stamp, Promise<void> signedOut,
                                           Promise<void> done) {
  const Task<void> mine = done.task();
  const bool wasBlocked = flags_.authRecoveryBlocked.value();
  flags_.authRecoveryBlocked.set(true);
  const bool wasLoggedIn = session_.current().loggedIn;
  std::int64_t serialAfterSignOut = 0;
  Task<void> out = session_.signOutLocal(stamp);
  const async::Outcome<void> signOut = co_await async::outcomeOf(std::move(out));
  // Any other failure: the token is cleared as far as it could be; the recovery goes on.
  const bool stale = overtaken(signOut);
  if (stale) {
    // Another session change overtook this one: nothing of the old session is left to recover.
    if (!wasBlocked) flags_.authRecoveryBlocked.set(false);
  } else {
    serialAfterSignOut = tx().identitySerial();
    if (wasLoggedIn) flags_.authSessionExpired.set(true);
  }
  // The failing request may report now: nothing below waits for it, and it must not wait for
  // anything below.
  signedOut.setValue();
  if (!stale) {
    Task<void> rest = afterSignOut(wasLoggedIn, serialAfterSignOut);
    // A failure is reported by the steps' own effects (the block stays, the session state
    // holds no user).
    co_await async::settled(std::move(rest));
  }
  recovering_ = false;
  if (recoveryDone_ && recoveryDone_->sameAs(mine)) recoveryDone_.reset();
  done.setValue();
}

Task<void> AuthSessionCoordinator::afterSignOut(bool wasLoggedIn, std::int64_t serialAfterSignOut) {
  Task<bool> stopping = stopOldConnection();
  const bool stopped = co_await stopping;
  if (stopped && !wasLoggedIn && tx().identitySerial() == serialAfterSignOut) {
    Task<void> bootstrap = session_.bootstrapShell();
    // A failure leaves the session state without a session until the next bootstrap.
    co_await async::settled(std::move(bootstrap));
  }
  // The block is lifted only once the old connection is known to be stopped.
  if (stopped) flags_.authRecoveryBlocked.set(false);
}

Task<bool> AuthSessionCoordinator::stopOldConnection() {
  if (!connectionNeedsStop()) co_return true;
  Task<void> stop = connection_.disconnect();
  const async::Outcome<void> stopped = co_await async::outcomeOf(std::move(stop));
  co_return stopped&& oldConnectionStopped();
}

Task<void> AuthSessionCoordinator::acknowledgeExpiredLogin() {
  if (!flags_.authSessionExpired.value()) co_return;
  if (recoveryDone_) {
    Task<void> running = *recoveryDone_;
    co_await running;
  }
  if (!oldConnectionStopped()) {
    Task<void> stop = connection_.disconnect();
    // A failure is judged by the connection state below.
    co_await async::settled(std::move(stop));
    if (!oldConnectionStopped()) {
      throw ApiException(std::string(connection_error::kStopFailed),
                         "old connection is still active");
    }
  }
  flags_.authRecoveryBlocked.set(false);
  if (flags_.authSessionExpired.value()) {
    Task<void> bootstrap = session_.bootstrapShell();
    co_await bootstrap;
    flags_.authSessionExpired.set(false);
  }
}

}  // namespace korvix::business
