/*
 * Keeps session changes in order with counters and queues instead of locks. Commits, begins and
 * applies wait in one serial queue and compare their stamp or generation when their turn comes, so
 * a caller with an outdated view is refused before anything changes. A commit raises the counters
 * first, then awaits the store, and treats a failed write as a revocation. Credential leases form
 * a separate line in which each request waits for the release of the one before it.
 */
#include "app/business/session/session_transactions.h"

#include <utility>

#include "app/async/combinators.h"
#include "app/business/errors/errors.h"
#include "app/business/session/token_store.h"

namespace korvix::business {

using async::Task;

void throwSessionChanged() { throw ApiException("stale_session", "session changed"); }

// The same error as an exception pointer, for building a failed task without throwing.
std::exception_ptr sessionChangedError() {
  return std::make_exception_ptr(ApiException("stale_session", "session changed"));
}

bool tokenHasControlCharacters(std::string_view token) {
  for (char c : token) {
    // Plain char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and count as
    // below 0x20. An empty token passes this check.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// ------------------------------------------------------------------ lease

CredentialLease::CredentialLease() = default;

// A holder that forgets its lease must not block every later holder: dropping the last
// reference releases it (the promise's drop completes the waiters' tail).
CredentialLease::~CredentialLease() = default;

void CredentialLease::release() {
  if (heldForTransport_) return;
  released_.setValue();
}

void CredentialLease::waitForTransport(Task<void> send) {
  // Set before the callback is registered, so that a callback running at once for a finished send
  // still has the last word on the flag.
  heldForTransport_ = true;
  // The pending send keeps the lease alive, so that neither the holder's release nor the
  // holder dropping it lets the next holder in before the abandoned send has ended.
  send.onDone([self = shared_from_this(), send]() {
    // The flag must be cleared first, or release() would return early and the next holder would
    // wait forever.
    self->heldForTransport_ = false;
    self->release();
  });
}

// ------------------------------------------------------------------ transactions

SessionTransactions& SessionTransactions::of(TokenStore& store) {
  if (!store.transactions_) store.transactions_ = std::make_unique<SessionTransactions>();
  return *store.transactions_;
}

SessionResultStamp SessionTransactions::mark(const SessionResult& result, bool tokenSensitive) {
  // Drops the marks of results that no longer exist. Ordering by owner keeps an expired key in its
  // place, so the map stays valid until this sweep.
  for (auto it = resultStamps_.begin(); it != resultStamps_.end();) {
    it = it->first.expired() ? resultStamps_.erase(it) : std::next(it);
  }
  SessionResultStamp s{capture(), tokenSensitive};
  // A null result gets its stamp returned but not remembered. Marking a result again replaces its
  // earlier stamp.
  if (result) resultStamps_[std::weak_ptr<const void>(result)] = s;
  return s;
}

std::optional<SessionResultStamp> SessionTransactions::stampOf(const SessionResult& result) const {
  if (!result) return std::nullopt;
  auto it = resultStamps_.find(std::weak_ptr<const void>(result));
  if (it == resultStamps_.end()) return std::nullopt;
  return it->second;
}

bool SessionTransactions::resultIsCurrent(const SessionResult& result) const {
  std::optional<SessionResultStamp> s = stampOf(result);
  if (!s) return false;
  if (s->stamp.identitySerial != identitySerial_) return false;
  return !s->tokenSensitive || s->stamp.tokenVersion == tokenVersion_;
}

Task<void> SessionTransactions::apply(SessionResult result, AsyncCallback action) {
  // The captures are moved into the parameters of applyTurn, whose coroutine keeps them while the
  // action is awaited.
  return serial_.run([this, result = std::move(result), action = std::move(action)]() mutable {
    return applyTurn(std::move(result), std::move(action));
  });
}

Task<void> SessionTransactions::applyTurn(SessionResult result, AsyncCallback action) {
  if (!resultIsCurrent(result)) throwSessionChanged();
  if (action) co_await action();
}

Task<void> SessionTransactions::commit(TokenStore& store, SessionStamp expected,
                                       std::optional<std::string> token, CommitOptions options) {
  // Held by pointer until the turn has run, so the store must outlive the returned task.
  TokenStore* s = &store;
  return serial_.run(
      [this, s, expected, token = std::move(token), options = std::move(options)]() mutable {
        return commitTurn(s, expected, std::move(token), std::move(options));
      });
}

Task<void> SessionTransactions::commitTurn(TokenStore* store, SessionStamp expected,
                                           std::optional<std::string> token,
                                           CommitOptions options) {
  if (!isCurrent(expected)) throwSessionChanged();
  // A token that could split a header or corrupt the stored record is never committed; the
  // session stays as it was.
  if (token && tokenHasControlCharacters(*token)) {
    throw ApiException("no_token", "token invalid");
  }
  // Raised before the write is awaited, so results that depend on the old token are stale while it
  // is still pending. An identity change from {1,1} gives {2,2}.
  tokenVersion_ += 1;
  if (options.identityChange) {
    identitySerial_ += 1;
    credentialGeneration_ += 1;
  }
  const bool clearing = !token.has_value();
  if (clearing) tokenRevoked_ = true;

  // The test is whether loggedIn was given, not its value: false also goes to writeSession, while
  // an absent flag goes to write(), which keeps the stored one. Clearing ignores the option.
  Task<void> storing = clearing           ? store->clear()
                       : options.loggedIn ? store->writeSession(*token, *options.loggedIn)
                                          : store->write(*token);
  // The failure is taken as a value because co_await is not allowed inside a catch handler, and
  // the failure path may await onRevoked.
  const async::Outcome<void> stored = co_await async::outcomeOf(std::move(storing));
  if (!stored) {
    // Requests bound to the old credentials must not go on with a token that may not match
    // what is stored.
    if (!options.identityChange) credentialGeneration_ += 1;
    tokenRevoked_ = true;
    if (clearing && options.onRevoked) co_await options.onRevoked();
    stored.rethrow();
  }
  tokenRevoked_ = clearing;
  if (clearing && options.onRevoked) co_await options.onRevoked();
  // Marked after the counters have moved, so the result carries the new stamp and counts as
  // current.
  if (options.result) mark(options.result, true);
  // This still runs inside the serial turn, so a callback that awaits another commit on this
  // object would wait for itself.
  if (options.onCommitted) co_await options.onCommitted();
}

Task<SessionStamp> SessionTransactions::beginIdentityChange(
    std::optional<std::int64_t> expectedCredentialGeneration) {
  return serial_.run(
      [this, expectedCredentialGeneration]() { return beginTurn(expectedCredentialGeneration); });
}

Task<SessionStamp> SessionTransactions::beginTurn(std::optional<std::int64_t> expected) {
  if (expected && *expected != credentialGeneration_) {
    throw ApiException("stale_session", "credentials changed");
  }
  identitySerial_ += 1;
  tokenVersion_ += 1;
  changingIdentitySerial_ = identitySerial_;
  co_return capture();
}

void SessionTransactions::finishIdentityChange(const SessionStamp& stamp) {
  // With changes begun at serials 1 and 2 the mark is 2, so finishing the first leaves the
  // second's mark in place.
  if (changingIdentitySerial_ && *changingIdentitySerial_ == stamp.identitySerial) {
    changingIdentitySerial_.reset();
  }
}

namespace {
// The lease is held in this coroutine until it is granted, so it cannot be dropped, and thereby
// released, while it waits.
Task<LeaseHandle> grantAfter(Task<void> previous, LeaseHandle lease) {
  co_await previous;
  co_return lease;
}
}  // namespace

Task<LeaseHandle> SessionTransactions::acquireCredentialLease() {
  Task<void> previous = leaseTail_;
  auto lease = std::make_shared<CredentialLease>();
  // settled() turns a dropped lease's failure into a plain completion, so the next request is
  // granted either way. The tail is replaced before returning, which fixes the order by call.
  leaseTail_ = async::settled(lease->released());
  return grantAfter(std::move(previous), std::move(lease));
}

}  // namespace korvix::business
