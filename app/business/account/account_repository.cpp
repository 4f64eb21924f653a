/*
 * Talks to the account endpoints and brings the stored session in line with their replies.
 * User-info and guest-init fetches go through a pending slot, tx().refresh and a credential lease,
 * and compare the identity serial before sending. Sign-in, sign-up, sign-out and account removal
 * clear the pending slots, then commit the reply's token against the stamp their exchange began
 * with. Password and email-code requests are plain posts that commit nothing. Code resumed after a
 * wait still reaches members through this, so the repository must outlive its pending tasks.
 */
#include "app/business/account/account_repository.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "app/business/errors/errors.h"
#include "support/crypto/crypto.h"
#include "support/text/text.h"

namespace korvix::business {

using async::Task;

std::string korvixPasswordDigest(std::string_view password) {
  auto digest = crypto::Md5(crypto::AsBytes(password));
  // MD5 over memory cannot fail on a working crypto backend; a backend that refuses must not
  // make an empty password travel.
  if (!digest.ok()) throw ApiException("digest_failed", "password digest unavailable");
  // The 16 digest bytes become 32 lowercase hex characters. An empty password gives a full-length
  // digest as well, so emptiness has to be checked before this call.
  return korvix::text::LowerHex(digest->data(), digest->size());
}

namespace {

UserSessionPtr parseUserInfo(const JsonValue& data) {
  if (!data.is_object()) throw ApiException("bad_data", "user info invalid");
  return std::make_shared<const UserSession>(UserSession::fromUserInfoJson(data));
}

DeviceInitPtr parseDeviceInit(const JsonValue& data) {
  // Null is tested before the object check, which would otherwise report it as bad_data instead of
  // empty_data.
  if (data.is_null()) throw ApiException("empty_data", "device init empty");
  if (!data.is_object()) throw ApiException("bad_data", "device init data invalid");
  try {
    return std::make_shared<const DeviceInitResult>(DeviceInitResult::fromJson(data));
  } catch (const FormatException& e) {
    throw ApiException("bad_data", e.message());
  }
}

// Sign-out and account removal replies are parsed here too, so they must have the same shape as a
// sign-in reply.
SignInPtr parseSignInLike(const JsonValue& data) {
  if (!data.is_object()) throw ApiException("bad_data", "auth data invalid");
  try {
    return std::make_shared<const SignInResult>(SignInResult::fromJson(data));
  } catch (const FormatException& e) {
    // The dialogs show an ApiException's message; a bare format error would reach them as an
    // unknown failure.
    throw ApiException("bad_data", e.message());
  }
}

// Being a coroutine, this keeps the callback in its frame until the returned task ends, so state
// captured by a coroutine lambda stays alive. A callback that throws before giving a task fails
// this task instead of throwing into the caller.
Task<void> runCommitted(SignInCommitted callback, SignInPtr result) {
  Task<void> done = callback(std::move(result));
  co_await done;
}

// Lets go of a lease that was asked for but will not be used, as soon as it is granted.
Task<void> markIfCurrent(SessionTransactions* tx, SessionStamp captured, UserSessionPtr user) {
  // The check and the mark have no suspension between them, so nothing else on the loop can change
  // the session in the middle.
  if (!tx->isCurrent(captured)) throwSessionChanged();
  tx->mark(user, true);
  co_return;
}

// Runs one step with a credential lease held, released on every way out. The identity serial is
// read before the lease is granted, so a step that starts after an identity change refuses.
template <class T, class Step>
Task<T> withCredentialLease(SessionTransactions* tx, Step step) {
  const std::int64_t serial = tx->identitySerial();
  Task<LeaseHandle> granted = tx->acquireCredentialLease();
  LeaseHandle lease = co_await granted;
  Task<T> leased = step(lease, serial);
  // The step's outcome is held as a value so that the lease is released before a failure is
  // rethrown. Awaiting the step directly would jump past the release when it fails.
  async::Outcome<T> result = co_await async::outcomeOf(std::move(leased));
  lease->release();
  result.rethrow();
  co_return std::move(result).value();
}

}  // namespace

AccountRepository::AccountRepository(KorvixHttpClient& apiClient, TokenStore& tokenStore)
    : apiClient_(apiClient), tokenStore_(tokenStore) {}

// Called at the start of every identity change, so that a later fetch does not join one begun
// under the previous identity.
void AccountRepository::clearPending() {
  pendingDeviceInit_.clear();
  pendingUserInfo_.clear();
}

// ------------------------------------------------------------------ user/info

Task<UserSessionPtr> AccountRepository::fetchUserInfo() {
  // The slot is the outermost layer, so callers that share a pending fetch also share its one
  // refresh and one lease.
  return pendingUserInfo_.run(
      [this]() { return tx().refresh([this]() { return fetchUserInfoOnce(); }); });
}

Task<UserSessionPtr> AccountRepository::fetchUserInfoOnce() {
  return withCredentialLease<UserSessionPtr>(&tx(), [this](LeaseHandle lease, std::int64_t serial) {
    return fetchUserInfoLeased(lease, serial);
  });
}

Task<UserSessionPtr> AccountRepository::fetchUserInfoLeased(LeaseHandle lease,
                                                            std::int64_t serial) {
  SessionTransactions* tx = &this->tx();
  // If the serial was 7 when the lease was asked for and is 8 now, the identity changed during the
  // wait, and nothing is sent.
  if (tx->identitySerial() != serial) throwSessionChanged();
  // Captured after the serial check and with no suspension between, so the stamp belongs to the
  // identity the lease was requested for. The request and the commit both use this same stamp.
  const SessionStamp captured = tx->capture();
  RequestOptions options;
  options.expectedSession = captured;
  options.credentialLease = lease;
  Task<UserSessionPtr> request = apiClient_.getData<UserSessionPtr>(
      "user/info", ParseFn<UserSessionPtr>(parseUserInfo), std::move(options));
  UserSessionPtr user = co_await request;
  // A reply may come without a token. Only a new token needs a commit; otherwise the stored one is
  // left alone and the user is just marked further down.
  if (!user->token.empty()) {
    CommitOptions commit;
    // An email is what tells a signed-in user from a guest: a reply with a token and an empty
    // email is committed as not logged in.
    commit.loggedIn = !user->email.empty();
    commit.result = user;
    Task<void> committed = tx->commit(tokenStore_, captured, user->token, std::move(commit));
    co_await committed;
  }
  // The identity may have changed while the request or the commit was awaited; the caller must
  // then get an error, not the previous identity's user.
  if (tx->identitySerial() != captured.identitySerial) throwSessionChanged();
  if (user->token.empty()) {
    // The stamp is checked again inside the serial action, because the session can move on before
    // that action gets its turn. The lambda holds copies, so it does not depend on this frame's
    // locals.
    Task<void> marked =
        tx->serial([tx, captured, user]() { return markIfCurrent(tx, captured, user); });
    co_await marked;
  }
  co_return user;
}

// ------------------------------------------------------------------ device/init

Task<DeviceInitPtr> AccountRepository::deviceInit() {
  // Uses a slot of its own, so a pending device init and a pending user-info fetch do not stand in
  // for each other.
  return pendingDeviceInit_.run(
      [this]() { return tx().refresh([this]() { return deviceInitOnce(); }); });
}

Task<DeviceInitPtr> AccountRepository::deviceInitOnce() {
  return withCredentialLease<DeviceInitPtr>(&tx(), [this](LeaseHandle lease, std::int64_t serial) {
    return deviceInitLeased(lease, serial);
  });
}

Task<DeviceInitPtr> AccountRepository::deviceInitLeased(LeaseHandle lease, std::int64_t serial) {
  SessionTransactions* tx = &this->tx();
  // Same rule as for user info: a serial that moved during the wait for the lease stops the
  // request before it is sent.
  if (tx->identitySerial() != serial) throwSessionChanged();
  const SessionStamp captured = tx->capture();
  RequestOptions options;
  options.expectedSession = captured;
  options.credentialLease = lease;
  // Data is checked by the parse function, so that a missing one gets its own message.
  options.requireData = false;
  Task<DeviceInitPtr> request = apiClient_.getData<DeviceInitPtr>(
      "device/init", ParseFn<DeviceInitPtr>(parseDeviceInit), std::move(options));
  DeviceInitPtr result = co_await request;
  // This path may only produce a guest. Both this check and the token check come before the
  // commit, so a refused reply leaves the stored session untouched.
  if (!result->userInfo.email.empty()) {
    throw ApiException("bad_data", "guest init returned an authenticated identity");
  }
  if (result->userInfo.token.empty()) throw ApiException("no_token", "token missing");
  CommitOptions commit;
  commit.loggedIn = false;
  commit.result = result;
  Task<void> committed =
      tx->commit(tokenStore_, captured, result->userInfo.token, std::move(commit));
  co_await committed;
  co_return result;
}

// ------------------------------------------------------------------ identity changes

Task<SignInPtr> AccountRepository::signIn(std::string email, std::string password,
                                          SignInCommitted onCommitted) {
  json::Record body = json::Record::object();
  body["email"] = std::move(email);
  // This is not a coroutine, so a digest failure is thrown straight at the caller and not
  // delivered through the task. At that point no pending work has been cleared and no request
  // made.
  body["password"] = korvixPasswordDigest(password);
  return identityChange("user/signin", std::move(body), std::nullopt, std::move(onCommitted));
}

Task<SignInPtr> AccountRepository::signUp(std::string code, std::string email,
                                          std::string inviteCode, std::string password,
                                          std::string repeatPassword, SignInCommitted onCommitted) {
  json::Record body = json::Record::object();
  body["email"] = std::move(email);
  body["code"] = std::move(code);
  body["password"] = korvixPasswordDigest(password);
  // Both passwords travel as digests and are not compared here; a mismatch is left to whoever
  // reads the reply.
  body["repassword"] = korvixPasswordDigest(repeatPassword);
  body["invite_code"] = std::move(inviteCode);
  return identityChange("user/signup", std::move(body), std::nullopt, std::move(onCommitted));
}

Task<SignInPtr> AccountRepository::signOut(std::int64_t expectedCredentialGeneration) {
  // No body and no callback; the generation lets the transaction refuse when the credentials are
  // no longer the ones the caller meant.
  return identityChange("user/signout", std::nullopt, expectedCredentialGeneration, nullptr);
}

Task<SignInPtr> AccountRepository::cancelAccount(std::int64_t expectedCredentialGeneration) {
  return identityChange("user/remove", std::nullopt, expectedCredentialGeneration, nullptr);
}

Task<SignInPtr> AccountRepository::identityChange(std::string path,
                                                  std::optional<json::Record> body,
                                                  std::optional<std::int64_t> expectedGeneration,
                                                  SignInCommitted onCommitted) {
  // Cleared before the exchange is even queued, so fetches asked for from here on start fresh
  // work.
  clearPending();
  std::function<Task<SignInPtr>(SessionStamp, LeaseHandle)> exchange =
      [this, path = std::move(path), body = std::move(body), onCommitted = std::move(onCommitted)](
          SessionStamp begun, LeaseHandle lease) {
        // The lambda is not mutable, so path, body and callback are copied on each call and its
        // own captures stay intact.
        return sendIdentityChange(path, body, begun, lease, onCommitted);
      };
  return tx().identityChange<SignInPtr>(expectedGeneration, std::move(exchange));
}

Task<SignInPtr> AccountRepository::sendIdentityChange(std::string path,
                                                      std::optional<json::Record> body,
                                                      SessionStamp begun, LeaseHandle lease,
                                                      SignInCommitted onCommitted) {
  RequestOptions options;
  options.body = std::move(body);
  options.expectedSession = begun;
  options.credentialLease = lease;
  Task<SignInPtr> request = apiClient_.postData<SignInPtr>(
      std::move(path), ParseFn<SignInPtr>(parseSignInLike), std::move(options));
  SignInPtr result = co_await request;
  // This holds for sign-out and account removal as well: their replies must carry a token, which
  // replaces the old one. An empty email then makes the new session a logged-out one.
  if (result->userInfo.token.empty()) throw ApiException("no_token", "token missing");
  CommitOptions commit;
  commit.identityChange = true;
  commit.loggedIn = !result->userInfo.email.empty();
  commit.result = result;
  // Sign-out and account removal pass no callback, and calling an empty std::function would throw.
  // The lambda copies the callback and the result, so it can run after this frame has moved on.
  if (onCommitted) {
    commit.onCommitted = [onCommitted, result]() { return runCommitted(onCommitted, result); };
  }
  // Commits against the stamp from the start of the exchange, not a fresh one, so a session change
  // during the request can be noticed.
  Task<void> committed = tx().commit(tokenStore_, begun, result->userInfo.token, std::move(commit));
  co_await committed;
  co_return result;
}

// Ends the session without any request: the commit is given no token. Unlike signOut(), it
// therefore needs no reply from the server.
Task<void> AccountRepository::signOutLocal(std::optional<SessionStamp> expected,
                                           AsyncCallback onRevoked) {
  clearPending();
  CommitOptions commit;
  commit.identityChange = true;
  commit.onRevoked = std::move(onRevoked);
  // Without an expected stamp, the session as it is at this call is the one signed out. The
  // argument of value_or is evaluated in either case, so capture() runs even when a stamp was
  // given.
  return tx().commit(tokenStore_, expected.value_or(tx().capture()), std::nullopt,
                     std::move(commit));
}

// ------------------------------------------------------------------ plain requests

Task<void> AccountRepository::plainPost(std::string path, json::Record body,
                                        std::optional<std::int64_t> expectedGeneration) {
  RequestOptions options;
  options.body = std::move(body);
  options.expectedCredentialGeneration = expectedGeneration;
  // These replies are awaited only for success or failure, so one without data is accepted and any
  // data is dropped.
  options.requireData = false;
  Task<std::optional<JsonValue>> request = apiClient_.postData(std::move(path), std::move(options));
  co_await request;
}

Task<void> AccountRepository::changePassword(std::string code,
                                             std::int64_t expectedCredentialGeneration,
                                             std::string password, std::string repeatPassword) {
  json::Record body = json::Record::object();
  body["password"] = korvixPasswordDigest(password);
  body["repassword"] = korvixPasswordDigest(repeatPassword);
  body["code"] = std::move(code);
  // The generation ties the request to the credentials the caller saw. Nothing is committed
  // afterwards, so the stored token stays as it was.
  return plainPost("user/change_password", std::move(body), expectedCredentialGeneration);
}

Task<void> AccountRepository::sendEmailCode(std::string email, EmailCodeType type,
                                            std::optional<std::int64_t> expectedGeneration) {
  json::Record body = json::Record::object();
  body["email"] = std::move(email);
  // The enumerator's number is what travels, so renumbering EmailCodeType changes the request.
  body["type"] = static_cast<int>(type);
  return plainPost("user/send_email_code", std::move(body), expectedGeneration);
}

Task<void> AccountRepository::resetPassword(std::string code, std::string email,
                                            std::string password, std::string repeatPassword) {
  json::Record body = json::Record::object();
  body["email"] = std::move(email);
  body["password"] = korvixPasswordDigest(password);
  body["repassword"] = korvixPasswordDigest(repeatPassword);
  body["code"] = std::move(code);
  // No generation is expected, as the account is named by email and code and not by the current
  // session.
  return plainPost("user/reset_password", std::move(body), std::nullopt);
}

}  // namespace korvix::business
