// Recovery from a session that the service has expired (a 401 to a request that carried the
// present session's token): connecting is blocked, the token is forgotten on this device, a VPN
// connection the old session opened is stopped, and then either a new guest session starts at
// once (an expired guest device session) or the session is marked expired so that the user is
// asked to sign in again (an expired signed-in session).
//
// One recovery runs at a time; a 401 during a recovery, or with a stamp the local sign-out has
// already overtaken, is ignored, so a burst of 401 answers causes one sign-out.
//
// The request that got the 401 waits only for the local sign-out. Stopping the connection and the
// new bootstrap run on after it: the connect that sent the request, or the bootstrap that asked
// for the user, may itself be what a disconnect or a bootstrap would wait for, and the recovery
// must never wait on work that awaits the failing request.
#pragma once

#include <optional>
#include <string>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/connection_phase.h"
#include "app/business/session/session_transactions.h"
#include "app/business/session/token_store.h"
#include "app/business/shell_session/shell_session_controller.h"

namespace korvix::business {

// What the recovery needs of the shell's connection controller.
class SessionConnectionControl {
 public:
  using Phase = ConnectionPhase;

  virtual ~SessionConnectionControl() = default;
  virtual Phase phase() const = 0;
  // The connection state's error code; "stop_failed" when the last stop could not be confirmed.
  virtual std::string errorCode() const = 0;
  // Ends pending connects and stops the connection (joining a stop already running); completes
  // when the stop has ended. May fail.
  virtual async::Task<void> disconnect() = 0;
};

// The two app-wide flags of the recovery, both false at start.
struct AuthSessionFlags {
  // Connecting is blocked while an expired session is being recovered.
  async::StateCell<bool> authRecoveryBlocked{false};
  // A signed-in user's session has expired and the expired dialog is due.
  async::StateCell<bool> authSessionExpired{false};
};

class AuthSessionCoordinator {
 public:
  // Everything given must outlive the coordinator.
  AuthSessionCoordinator(TokenStore& tokenStore, ShellSessionController& session,
                         SessionConnectionControl& connection, AuthSessionFlags& flags);
  AuthSessionCoordinator(const AuthSessionCoordinator&) = delete;
  AuthSessionCoordinator& operator=(const AuthSessionCoordinator&) = delete;

  // The API client's handler of a 401 (`stamp`: the request's session stamp). Completes once the
  // session is forgotten locally; the rest of the recovery goes on (recoveryDone()).
  async::Task<void> onSessionUnauthorized(SessionStamp stamp);
  // The expired dialog's button: finishes a signed-in user's recovery. Fails with "stop_failed" /
  // "old connection is still active" when the old connection cannot be stopped.
  async::Task<void> acknowledgeExpiredLogin();

  bool recovering() const { return recovering_; }
  // The completion of the running recovery; none when idle.
  std::optional<async::Task<void>> recoveryDone() const { return recoveryDone_; }
  // Not connected, connecting or disconnecting, and the last stop was not a failed one.
  bool oldConnectionStopped() const;

 private:
  SessionTransactions& tx() const { return SessionTransactions::of(tokenStore_); }
  bool connectionNeedsStop() const;
  async::Task<void> recover(SessionStamp stamp, async::Promise<void> signedOut,
                            async::Promise<void> done);
  async::Task<void> afterSignOut(bool wasLoggedIn, std::int64_t serialAfterSignOut);
  async::Task<bool> stopOldConnection();

  TokenStore& tokenStore_;
  ShellSessionController& session_;
  SessionConnectionControl& connection_;
  AuthSessionFlags& flags_;
  bool recovering_ = false;
  std::optional<async::Task<void>> recoveryDone_;
};

}  // namespace korvix::business
