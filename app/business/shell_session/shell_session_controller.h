// The owner of ShellSessionState: turns the account operations into session changes (the
// bootstrap at start and after an expiry, the guest device session that account actions need,
// sign-in, registration, sign-out and account removal back to a guest, the refresh of the user,
// the local sign-out of the expiry recovery and the choice of a node).
//
// A change that comes from an API result is applied only while that result is still current for
// the session transactions, inside their serial queue, so it is ordered with token commits. The
// selected node, the signed-in flag, the compliance flag and the support contact are kept in the
// preference store so that the next start can restore them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/serial_queue.h"
#include "app/async/single_flight.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/account/account_repository.h"
#include "app/business/prefs/api_env.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"
#include "app/business/session/token_store.h"
#include "app/business/shell_session/session_stores.h"
#include "app/business/shell_session/shell_session_state.h"

namespace korvix::business {

class ShellSessionController {
 public:
  struct Dependencies {
    AccountRepository& account;
    TokenStore& tokenStore;
    PreferenceStore& preferences;
    MaintenanceWrites& writes;
    // The app-wide compliance flag (its first value is IsGrStore's).
    async::StateCell<bool>& isGr;
    KorvixApiEnv environment = KorvixApiEnv::parse();
  };

  // Everything in `deps` must outlive the controller.
  explicit ShellSessionController(Dependencies deps, ShellSessionState initial = {});
  ShellSessionController(const ShellSessionController&) = delete;
  ShellSessionController& operator=(const ShellSessionController&) = delete;

  const async::StateCell<ShellSessionState>& state() const { return state_; }
  const ShellSessionState& current() const { return state_.value(); }
  // Calls `listener` with every new state while the subscription lives.
  async::Subscription watch(std::function<void(const ShellSessionState&)> listener) const {
    async::StateCell<ShellSessionState> cell = state_;  // a handle on the same cell
    return cell.subscribe(std::move(listener));
  }

  // One bootstrap at a time: a call while one runs gets that one. Fails with its error.
  async::Task<void> bootstrapShell();
  // Makes sure a token exists before an account action (a guest device session otherwise).
  async::Task<void> ensureGuestDeviceSession();
  async::Task<SignInPtr> signIn(std::string email, std::string password);
  async::Task<SignInPtr> signUp(std::string code, std::string email, std::string inviteCode,
                                std::string password, std::string repeatPassword);
  async::Task<void> signOutToGuest(std::int64_t expectedCredentialGeneration);
  async::Task<void> cancelAccountToGuest(std::int64_t expectedCredentialGeneration);
  async::Task<void> refreshUser();
  // Whether the user was applied: false when the result is stale or `shouldApply` says no.
  async::Task<bool> applySessionUser(UserSessionPtr user,
                                     std::function<bool()> shouldApply = nullptr);
  void applyUser(UserSession user);
  // Selects at once; stores the node in the background for the present credentials.
  void selectNode(NodeSummary node);
  // Forgets the session of `stamp` on this device: the state goes back to the first state, the
  // stored last node is removed and the signed-in flag written false.
  async::Task<void> signOutLocal(SessionStamp stamp);
  async::Task<void> applyDeviceInit(ContactInfo contact, std::optional<NodeSummary> node,
                                    UserSession user);
  async::Task<void> applyGuestSession(SignInPtr result);

  // Completes when every last-node write queued so far has ended (tests, quit).
  async::Task<void> persistIdle() const { return persistQueue_.idle(); }

 private:
  SessionTransactions& tx() const { return SessionTransactions::of(deps_.tokenStore); }
  async::Task<bool> applyResult(SessionResult result, AsyncCallback update);
  async::Task<void> bootstrapOnce();
  async::Task<void> bootstrapSteps(std::optional<NodeSummary> lastNode);
  async::Task<void> guestSession(bool preferLastNode, std::optional<NodeSummary> lastNode);
  async::Task<void> applyDeviceInitResult(DeviceInitPtr result, std::optional<NodeSummary> node);
  async::Task<void> deviceInitTurn(DeviceInitPtr result, std::optional<NodeSummary> node);
  async::Task<void> applyRestoredUser(UserSessionPtr user, std::optional<NodeSummary> node);
  async::Task<void> applySignIn(SignInPtr result);
  async::Task<void> applyGuestSessionTurn(SignInPtr result);
  async::Task<void> revokeLocal();
  async::Task<void> writeLoggedIn(bool loggedIn);
  async::Task<void> persistSelectedNode(std::optional<NodeSummary> node,
                                        std::optional<std::int64_t> expectedGeneration);
  async::Task<void> persistTurn(std::optional<NodeSummary> node,
                                std::optional<std::int64_t> expectedGeneration);

  Dependencies deps_;
  LastNodeStore lastNodes_;
  IsGrStore isGrStore_;
  DeviceContactStore contacts_;
  SignedInUserStore users_;
  async::StateCell<ShellSessionState> state_;
  async::SingleFlight<void> pendingBootstrap_;
  async::SerialQueue persistQueue_;
  // Keeps the signed-in user for the next start as every change of the state shows it.
  async::Subscription userKept_;
};

}  // namespace korvix::business
