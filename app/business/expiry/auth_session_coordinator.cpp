#include "app/business/expiry/auth_session_coordinator.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "app/business/errors/errors.h"

namespace korvix::business {

using async::Promise;
using async::Task;
using Phase = SessionConnectionControl::Phase;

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
  bool stale = false;
  std::int64_t serialAfterSignOut = 0;
  try {
    Task<void> out = session_.signOutLocal(stamp);
    co_await out;
  } catch (const ApiException& e) {
    stale = e.code() == "stale_session";
  } catch (...) {
    // The token is cleared as far as it could be; the recovery goes on.
  }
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
    try {
      Task<void> rest = afterSignOut(wasLoggedIn, serialAfterSignOut);
      co_await rest;
    } catch (...) {
      // Reported by the steps' own effects (the block stays, the session state holds no user).
    }
  }
  recovering_ = false;
  if (recoveryDone_ && recoveryDone_->sameAs(mine)) recoveryDone_.reset();
  done.setValue();
}

Task<void> AuthSessionCoordinator::afterSignOut(bool wasLoggedIn, std::int64_t serialAfterSignOut) {
  Task<bool> stopping = stopOldConnection();
  const bool stopped = co_await stopping;
  if (stopped && !wasLoggedIn && tx().identitySerial() == serialAfterSignOut) {
    try {
      Task<void> bootstrap = session_.bootstrapShell();
      co_await bootstrap;
    } catch (...) {
      // The session state then holds no session until the next bootstrap.
    }
  }
  // The block is lifted only once the old connection is known to be stopped.
  if (stopped) flags_.authRecoveryBlocked.set(false);
}

Task<bool> AuthSessionCoordinator::stopOldConnection() {
  if (!connectionNeedsStop()) co_return true;
  bool failed = false;
  try {
    Task<void> stop = connection_.disconnect();
    co_await stop;
  } catch (...) {
    failed = true;
  }
  co_return !failed && oldConnectionStopped();
}

Task<void> AuthSessionCoordinator::acknowledgeExpiredLogin() {
  if (!flags_.authSessionExpired.value()) co_return;
  if (recoveryDone_) {
    Task<void> running = *recoveryDone_;
    co_await running;
  }
  if (!oldConnectionStopped()) {
    try {
      Task<void> stop = connection_.disconnect();
      co_await stop;
    } catch (...) {
      // Judged by the connection state below.
    }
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
