// The ordering of every session change: which identity a session belongs to, which stored token
// is current, which credentials requests are bound to, and the exclusive lease that requests
// which may change the token hold across their network exchange.
//
// One SessionTransactions belongs to one TokenStore (the app has one) and lives as long as it.
// Everything runs on the app's one event loop; order comes from the tasks, not from locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/async/serial_queue.h"
#include "app/async/task.h"

namespace korvix::business {

class TokenStore;

struct SessionStamp {
  std::int64_t identitySerial = 0;
  std::int64_t tokenVersion = 0;
  friend bool operator==(const SessionStamp&, const SessionStamp&) = default;
};

struct SessionResultStamp {
  SessionStamp stamp;
  bool tokenSensitive = true;
};

// Any result object whose currency is tracked; the mark lives as long as the object.
using SessionResult = std::shared_ptr<const void>;

// An exclusive right to change the token, handed out first come, first served.
class CredentialLease : public std::enable_shared_from_this<CredentialLease> {
 public:
  CredentialLease();
  ~CredentialLease();
  CredentialLease(const CredentialLease&) = delete;
  CredentialLease& operator=(const CredentialLease&) = delete;

  // Signals the release once; does nothing while the lease is held for an abandoned send.
  void release();
  // Keeps the lease held until `send` ends (either way), then releases it. The lease must be
  // owned by a LeaseHandle.
  void waitForTransport(async::Task<void> send);

  bool heldForTransport() const { return heldForTransport_; }
  bool isReleased() const { return released_.completed(); }
  // Completes when the lease has been released (or dropped).
  async::Task<void> released() const { return released_.task(); }

 private:
  async::Promise<void> released_;
  bool heldForTransport_ = false;
};

using LeaseHandle = std::shared_ptr<CredentialLease>;
using AsyncCallback = std::function<async::Task<void>()>;

struct CommitOptions {
  bool identityChange = false;
  std::optional<bool> loggedIn = std::nullopt;
  AsyncCallback onCommitted = nullptr;
  AsyncCallback onRevoked = nullptr;
  SessionResult result = nullptr;
};

class SessionTransactions {
 public:
  SessionTransactions() = default;
  SessionTransactions(const SessionTransactions&) = delete;
  SessionTransactions& operator=(const SessionTransactions&) = delete;

  // The store's transactions, created on first use and kept as long as the store.
  static SessionTransactions& of(TokenStore& store);

  std::int64_t identitySerial() const { return identitySerial_; }
  std::int64_t tokenVersion() const { return tokenVersion_; }
  std::int64_t credentialGeneration() const { return credentialGeneration_; }
  std::optional<std::int64_t> changingIdentitySerial() const { return changingIdentitySerial_; }
  bool tokenRevoked() const { return tokenRevoked_; }
  // A begun identity change that no later change has overtaken.
  bool identityChangeInProgress() const {
    return changingIdentitySerial_ && *changingIdentitySerial_ == identitySerial_;
  }

  SessionStamp capture() const { return SessionStamp{identitySerial_, tokenVersion_}; }
  bool isCurrent(const SessionStamp& stamp) const { return stamp == capture(); }

  // Queues `action` (a callable returning Task<R>) behind every action queued before it.
  template <class F>
  auto serial(F action) {
    return serial_.run(std::move(action));
  }

  SessionResultStamp mark(const SessionResult& result, bool tokenSensitive = true);
  std::optional<SessionResultStamp> stampOf(const SessionResult& result) const;
  // Whether the result is marked and its mark is still current.
  bool resultIsCurrent(const SessionResult& result) const;

  // In the serial queue: runs `action` only while `result` is current; else "stale_session".
  async::Task<void> apply(SessionResult result, AsyncCallback action);

  // Chains `action` behind the last refresh of the present identity; runs it only while the
  // identity is still that one.
  template <class F>
  auto refresh(F action) {
    using R = async::detail::ActionResult<F>;
    const std::int64_t key = identitySerial_;
    return refreshTails_.run(key,
                             [this, key, action = std::move(action)]() mutable -> async::Task<R> {
                               if (identitySerial_ != key) return staleTask<R>();
                               return action();
                             });
  }

  async::Task<void> commit(TokenStore& store, SessionStamp expected,
                           std::optional<std::string> token, CommitOptions options = {});

  async::Task<SessionStamp> beginIdentityChange(
      std::optional<std::int64_t> expectedCredentialGeneration = std::nullopt);
  void finishIdentityChange(const SessionStamp& stamp);

  async::Task<LeaseHandle> acquireCredentialLease();

  // One identity change (sign-in, sign-up, sign-out, account removal), as the account repository
  // runs each of them: a lease is requested, the change begins (bound to
  // `expectedCredentialGeneration` when given), and once the lease is held `exchange` sends the
  // request with the begun stamp and commits its token. On every path the change is finished and
  // the lease released. When the begin is refused, the lease is released as soon as it is granted.
  template <class R>
  async::Task<R> identityChange(std::optional<std::int64_t> expectedCredentialGeneration,
                                std::function<async::Task<R>(SessionStamp, LeaseHandle)> exchange);

  // Number of identities with queued refreshes (for tests of the chain's clean-up).
  std::size_t refreshChains() const { return refreshTails_.size(); }

 private:
  template <class R>
  static async::Task<R> staleTask();
  async::Task<void> commitTurn(TokenStore* store, SessionStamp expected,
                               std::optional<std::string> token, CommitOptions options);
  async::Task<SessionStamp> beginTurn(std::optional<std::int64_t> expected);
  async::Task<void> applyTurn(SessionResult result, AsyncCallback action);

  std::int64_t identitySerial_ = 0;
  std::int64_t tokenVersion_ = 0;
  std::int64_t credentialGeneration_ = 0;
  std::optional<std::int64_t> changingIdentitySerial_;
  bool tokenRevoked_ = false;
  std::map<std::weak_ptr<const void>, SessionResultStamp, std::owner_less<>> resultStamps_;
  async::KeyedChain<std::int64_t> refreshTails_;
  async::Task<void> leaseTail_ = async::Task<void>::completed();
  async::SerialQueue serial_;
};

// "stale_session" / "session changed".
[[noreturn]] void throwSessionChanged();
std::exception_ptr sessionChangedError();

template <class R>
async::Task<R> SessionTransactions::identityChange(
    std::optional<std::int64_t> expectedCredentialGeneration,
    std::function<async::Task<R>(SessionStamp, LeaseHandle)> exchange) {
  async::Task<LeaseHandle> leaseTask = acquireCredentialLease();
  std::optional<SessionStamp> begun;
  std::exception_ptr failure;
  try {
    begun = co_await beginIdentityChange(expectedCredentialGeneration);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The refusal reaches the caller at once; the lease goes back as soon as it is granted.
    leaseTask.onDone([leaseTask]() {
      if (!leaseTask.failed()) leaseTask.result()->release();
    });
    std::rethrow_exception(failure);
  }
  LeaseHandle lease = co_await leaseTask;
  std::optional<R> result;
  try {
    async::Task<R> step = exchange(*begun, lease);
    R value = co_await step;
    result.emplace(std::move(value));
  } catch (...) {
    failure = std::current_exception();
  }
  finishIdentityChange(*begun);
  lease->release();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*result);
}

template <class R>
async::Task<R> SessionTransactions::staleTask() {
  return async::Task<R>::fromError(sessionChangedError());
}

// True when the token holds a character that may never travel in a header or be stored: any C0
// control (CR, LF and NUL included) or DEL.
bool tokenHasControlCharacters(std::string_view token);

}  // namespace korvix::business
