/*
 * Account operations run here as coroutines whose results end up in one state cell and in the
 * preference stores. A result usually goes through `applyResult`, which runs its state change as a
 * turn of the session transactions and reports a stale one as false; sign-in and the local
 * sign-out instead hand their change to the account repository as a callback. Writes of the
 * selected node all pass through a separate serial queue, so they land in the order they were
 * asked for. A subscription made in the constructor keeps the stored user in step with the state.
 */
#include "app/business/shell_session/shell_session_controller.h"

#include <exception>
#include <utility>
#include <vector>

#include "app/async/combinators.h"
#include "app/business/errors/errors.h"
#include "app/business/session/prefs_token_store.h"

namespace korvix::business {

using async::Task;

namespace {

// Carries the same code as a stale result, so `applyResult` turns a refusal by the caller into
// false without a case of its own.
std::exception_ptr connectionChanged() {
  return std::make_exception_ptr(ApiException("stale_session", "connection changed"));
}

}  // namespace

ShellSessionController::ShellSessionController(Dependencies deps, ShellSessionState initial)
    : deps_(deps),
      lastNodes_(deps.preferences, deps.writes, deps.environment),
      isGrStore_(deps.preferences, deps.environment),
      contacts_(deps.preferences, deps.writes, deps.environment),
      users_(deps.preferences, deps.writes, deps.environment),
      state_(std::move(initial)) {
  // Three cases: a signed-in user with an e-mail address is stored, a signed-out state clears the
  // store, and a signed-in state without an address leaves it alone. The subscription is the last
  // member and so is destroyed first, before the store and the cell its listener depends on.
  userKept_ = state_.subscribe([this](const ShellSessionState& s) {
    if (s.loggedIn && s.session && !s.session->email.empty()) {
      users_.write(*s.session);
    } else if (!s.loggedIn) {
      users_.clear();
    }
  });
}

// ------------------------------------------------------------------ applying results

Task<bool> ShellSessionController::applyResult(SessionResult result, AsyncCallback update) {
  Task<void> applied = tx().apply(std::move(result), std::move(update));
  bool stale = false;
  try {
    co_await applied;
  } catch (const ApiException& e) {
    // Only staleness is an expected outcome; any other API error goes on to the caller.
    if (e.code() != "stale_session") throw;
    stale = true;
  }
  co_return !stale;
}

Task<void> ShellSessionController::writeLoggedIn(bool loggedIn) {
  Task<void> written = ShellSessionPrefs::writeLoggedIn(deps_.preferences, deps_.writes, loggedIn,
                                                        deps_.environment);
  co_await written;
}

// ------------------------------------------------------------------ bootstrap

Task<void> ShellSessionController::bootstrapShell() {
  return pendingBootstrap_.run([this]() { return bootstrapOnce(); });
}

Task<void> ShellSessionController::bootstrapOnce() {
  // Taken before the first suspension, so that the comparison after a failure covers everything
  // that happened while the steps ran.
  const std::int64_t serial = tx().identitySerial();
  const std::optional<NodeSummary> lastNode = lastNodes_.read();
  Task<void> steps = bootstrapSteps(lastNode);
  // The failure is held as a value so that the state can be settled first; `rethrow` below then
  // passes it to whoever awaits the bootstrap.
  const async::Outcome<void> booted = co_await async::outcomeOf(std::move(steps));
  if (booted) co_return;
  // A failed start still counts as bootstrapped, unless another identity took over meanwhile
  // (the expiry recovery's local sign-out, a sign-in): that one's state stands.
  if (tx().identitySerial() == serial) {
    state_.update([&](ShellSessionState& s) {
      s.bootstrapped = true;
      if (lastNode) s.selected = lastNode;
    });
  }
  booted.rethrow();
}

// Tries the stored token first and falls back to a guest device session. A guest who has a token
// but no stored node also takes the fallback, because "user/info" gives no node to select while
// the device initialisation may bring a default one.
Task<void> ShellSessionController::bootstrapSteps(std::optional<NodeSummary> lastNode) {
  std::optional<std::string> token;
  // Once the token counts as revoked the store is not even asked, so a value still lying there
  // cannot revive the old session.
  if (!tx().tokenRevoked()) {
    Task<std::optional<std::string>> read = deps_.tokenStore.read();
    token = co_await read;
  }
  if (token && !token->empty()) {
    Task<UserSessionPtr> fetched = deps_.account.fetchUserInfo();
    UserSessionPtr user = co_await fetched;
    // A signed-in user, or a guest with a stored last node, is restored from "user/info" alone
    // (with the contact and the compliance flag of its last guest session where they were kept).
    if (!user->email.empty() || lastNode) {
      Task<void> applied = applyRestoredUser(user, lastNode);
      co_await applied;
      co_return;
    }
  }
  Task<void> guest = guestSession(true, lastNode);
  co_await guest;
}

Task<void> ShellSessionController::applyRestoredUser(UserSessionPtr user,
                                                     std::optional<NodeSummary> node) {
  const bool loggedIn = !user->email.empty();
  AsyncCallback update = [this, user, node, loggedIn]() {
    // Read inside the update, so the contact is the one stored when the turn comes, not when the
    // request was made.
    const std::optional<ContactInfo> contact = contacts_.read();
    state_.update([&](ShellSessionState& s) {
      s.session = *user;
      s.loggedIn = loggedIn;
      if (node) s.selected = node;
      if (contact) s.contact = *contact;
      s.bootstrapped = true;
    });
    // With no stored flag the app-wide cell keeps its value; `read` would have turned absence into
    // false.
    if (std::optional<bool> isGr = isGrStore_.readStored()) deps_.isGr.set(*isGr);
    return Task<void>::completed();
  };
  Task<bool> applied = applyResult(user, std::move(update));
  const bool current = co_await applied;
  // A stale user must not set the signed-in flag either, as the flag then belongs to a newer
  // identity.
  if (!current) co_return;
  Task<void> written = writeLoggedIn(loggedIn);
  co_await written;
}

// The bootstrap prefers the stored node, whereas an account action keeps the node now selected and
// ignores `lastNode`. Both fall back to the service's default, which may itself be absent.
Task<void> ShellSessionController::guestSession(bool preferLastNode,
                                                std::optional<NodeSummary> lastNode) {
  Task<DeviceInitPtr> init = deps_.account.deviceInit();
  DeviceInitPtr result = co_await init;
  std::optional<NodeSummary> node;
  if (preferLastNode) {
    node = lastNode ? lastNode : result->defaultNodeInfo;
  } else {
    node = current().selected ? current().selected : result->defaultNodeInfo;
  }
  Task<void> applied = applyDeviceInitResult(result, node);
  co_await applied;
}

Task<void> ShellSessionController::applyDeviceInitResult(DeviceInitPtr result,
                                                         std::optional<NodeSummary> node) {
  // The update may run after this call's arguments are gone, so it captures its own copies. The
  // returned bool is dropped: a stale device session is no error here.
  Task<bool> applied =
      applyResult(result, [this, result, node]() { return deviceInitTurn(result, node); });
  co_await applied;
}

Task<void> ShellSessionController::deviceInitTurn(DeviceInitPtr result,
                                                  std::optional<NodeSummary> node) {
  // Stored before it is published, so an exception from the write leaves the cell and the session
  // state untouched.
  Task<void> flagWritten = isGrStore_.write(result->isGr);
  co_await flagWritten;
  deps_.isGr.set(result->isGr);
  Task<void> applied = applyDeviceInit(result->contact, node, result->userInfo);
  co_await applied;
}

Task<void> ShellSessionController::applyDeviceInit(ContactInfo contact,
                                                   std::optional<NodeSummary> node,
                                                   UserSession user) {
  const bool loggedIn = !user.email.empty();
  // The state changes before the writes that follow, so listeners see the new session at once. If
  // one of those writes fails, the task fails and the later ones are skipped, but the state stays
  // changed.
  state_.update([&](ShellSessionState& s) {
    s.session = user;
    s.contact = contact;
    s.loggedIn = loggedIn;
    if (node) s.selected = node;
    s.bootstrapped = true;
  });
  // Taken from the state and not from `node`: when `node` is empty the earlier selection stands,
  // and that is what has to be stored.
  const std::optional<NodeSummary> selected = current().selected;
  Task<void> contactWritten = contacts_.write(contact);
  co_await contactWritten;
  Task<void> flagWritten = writeLoggedIn(loggedIn);
  co_await flagWritten;
  Task<void> nodeWritten = persistSelectedNode(selected, std::nullopt);
  co_await nodeWritten;
}

Task<void> ShellSessionController::ensureGuestDeviceSession() {
  if (!tx().tokenRevoked()) {
    Task<std::optional<std::string>> read = deps_.tokenStore.read();
    std::optional<std::string> token = co_await read;
    // A non-empty token is enough; whether the service still accepts it shows in the account
    // action itself.
    if (token && !token->empty()) co_return;
  }
  Task<void> guest = guestSession(false, std::nullopt);
  co_await guest;
}

// ------------------------------------------------------------------ identity changes

Task<SignInPtr> ShellSessionController::signIn(std::string email, std::string password) {
  // The account call comes after this because it needs a token. If the guest session fails, its
  // error ends the sign-in before the credentials are sent.
  Task<void> guest = ensureGuestDeviceSession();
  co_await guest;
  Task<SignInPtr> signedIn = deps_.account.signIn(std::move(email), std::move(password),
                                                  [this](SignInPtr r) { return applySignIn(r); });
  SignInPtr result = co_await signedIn;
  co_return result;
}

Task<SignInPtr> ShellSessionController::signUp(std::string code, std::string email,
                                               std::string inviteCode, std::string password,
                                               std::string repeatPassword) {
  Task<void> guest = ensureGuestDeviceSession();
  co_await guest;
  Task<SignInPtr> signedUp = deps_.account.signUp(
      std::move(code), std::move(email), std::move(inviteCode), std::move(password),
      std::move(repeatPassword), [this](SignInPtr r) { return applySignIn(r); });
  SignInPtr result = co_await signedUp;
  co_return result;
}

// The service's default node wins over the selection: with "hk1" selected and "jp1" sent as
// default, "jp1" is selected and stored. Without a default the selection stays and is stored
// again. The contact is left as it was.
Task<void> ShellSessionController::applySignIn(SignInPtr result) {
  std::optional<NodeSummary> node =
      result->defaultNodeInfo ? result->defaultNodeInfo : current().selected;
  state_.update([&](ShellSessionState& s) {
    s.session = result->userInfo;
    s.loggedIn = true;
    if (node) s.selected = node;
  });
  // The two writes do not depend on each other, so they are started together, and the sign-in
  // waits for both.
  std::vector<Task<void>> writes;
  writes.push_back(writeLoggedIn(true));
  writes.push_back(persistSelectedNode(node, std::nullopt));
  Task<void> both = async::whenAll(std::move(writes));
  co_await both;
}

Task<void> ShellSessionController::signOutToGuest(std::int64_t expectedCredentialGeneration) {
  Task<SignInPtr> out = deps_.account.signOut(expectedCredentialGeneration);
  SignInPtr result = co_await out;
  Task<void> applied = applyGuestSession(result);
  co_await applied;
}

Task<void> ShellSessionController::cancelAccountToGuest(std::int64_t expectedCredentialGeneration) {
  Task<SignInPtr> out = deps_.account.cancelAccount(expectedCredentialGeneration);
  SignInPtr result = co_await out;
  Task<void> applied = applyGuestSession(result);
  co_await applied;
}

// Shared by sign-out and account removal, which both end in a guest session. A result that has
// gone stale changes nothing and raises no error.
Task<void> ShellSessionController::applyGuestSession(SignInPtr result) {
  Task<bool> applied =
      applyResult(result, [this, result]() { return applyGuestSessionTurn(result); });
  co_await applied;
}

Task<void> ShellSessionController::applyGuestSessionTurn(SignInPtr result) {
  // Comes before the state change, so a failed write leaves the old state in place. With no
  // default node this removes the stored one, and the old account's choice is not restored at the
  // next start.
  Task<void> nodeWritten = persistSelectedNode(result->defaultNodeInfo, std::nullopt);
  co_await nodeWritten;
  // Starts from an empty state so that nothing of the old account carries over by accident; the
  // support contact is the one part copied on purpose.
  ShellSessionState next;
  next.session = result->userInfo;
  next.contact = current().contact;
  next.loggedIn = !result->userInfo.email.empty();
  next.selected = result->defaultNodeInfo;
  next.bootstrapped = true;
  state_.set(next);
  Task<void> flagWritten = writeLoggedIn(next.loggedIn);
  co_await flagWritten;
}

// ------------------------------------------------------------------ user

Task<void> ShellSessionController::refreshUser() {
  Task<UserSessionPtr> fetched = deps_.account.fetchUserInfo();
  UserSessionPtr user = co_await fetched;
  Task<bool> applied = applySessionUser(user);
  co_await applied;
}

Task<bool> ShellSessionController::applySessionUser(UserSessionPtr user,
                                                    std::function<bool()> shouldApply) {
  AsyncCallback update = [this, user, shouldApply]() {
    // Asked when the turn comes and not when the user was fetched, so it judges the situation at
    // the moment of applying. On a no the error travels through the transactions to `applyResult`,
    // which returns false.
    if (shouldApply && !shouldApply()) return Task<void>::fromError(connectionChanged());
    applyUser(*user);
    return Task<void>::completed();
  };
  return applyResult(user, std::move(update));
}

void ShellSessionController::applyUser(UserSession user) {
  state_.update([&](ShellSessionState& s) {
    // Must come before the next line, which moves `user` and its e-mail address away.
    s.loggedIn = !user.email.empty();
    s.session = std::move(user);
  });
}

// ------------------------------------------------------------------ nodes

void ShellSessionController::selectNode(NodeSummary node) {
  state_.update([&](ShellSessionState& s) { s.selected = node; });
  // The generation is read now, at the moment of choice. If the node is picked at generation 4 and
  // a sign-in raises it to 5 before the write's turn, the write is dropped. The task is detached,
  // so a failed write does not undo the selection.
  async::detach(persistSelectedNode(std::move(node), tx().credentialGeneration()), nullptr);
}

Task<void> ShellSessionController::persistSelectedNode(
    std::optional<NodeSummary> node, std::optional<std::int64_t> expectedGeneration) {
  // Node and generation are captured by value because the turn can run long after the caller has
  // returned. Running one turn at a time means the write queued last is the one that stays.
  return persistQueue_.run(
      [this, node, expectedGeneration]() { return persistTurn(node, expectedGeneration); });
}

Task<void> ShellSessionController::persistTurn(std::optional<NodeSummary> node,
                                               std::optional<std::int64_t> expectedGeneration) {
  // A selection made for credentials that have been replaced meanwhile must not reach the store.
  if (expectedGeneration && *expectedGeneration != tx().credentialGeneration()) co_return;
  // A node with an empty key would read back as none anyway, so it is treated as a request to
  // clear.
  if (node && !node->key.empty()) {
    Task<void> written = lastNodes_.write(*node);
    co_await written;
  } else {
    Task<void> cleared = lastNodes_.clear();
    co_await cleared;
  }
}

// ------------------------------------------------------------------ local sign-out

Task<void> ShellSessionController::signOutLocal(SessionStamp stamp) {
  // The repository gets the stamp together with the work to do, so the revocation runs from within
  // its sign-out and not directly from here.
  return deps_.account.signOutLocal(stamp, [this]() { return revokeLocal(); });
}

Task<void> ShellSessionController::revokeLocal() {
  // A bootstrap still running belongs to the old session: the next one must start afresh.
  pendingBootstrap_.clear();
  state_.set(ShellSessionState{});
  // Without an expected generation the removal cannot be skipped when the credentials change. It
  // queues behind node writes already waiting, so an earlier selection cannot be stored after it.
  Task<void> cleared = persistSelectedNode(std::nullopt, std::nullopt);
  co_await cleared;
  Task<void> flagWritten = writeLoggedIn(false);
  co_await flagWritten;
}

}  // namespace korvix::business
