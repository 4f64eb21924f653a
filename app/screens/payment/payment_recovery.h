// The payment recovery: after a payment page has closed, it keeps watching the order in the
// background (a few more checks, then refreshes of the user record until the new membership
// shows) and tells the user how far it got through short payment notices. Everything is tied
// to the order's credential generation, so nothing of one signed-in identity reaches another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/account/account_repository.h"
#include "app/business/models/account_models.h"
#include "app/business/session/session_transactions.h"
#include "app/screens/payment/order_pay_poller.h"
#include "app/business/shell_session/shell_session_controller.h"
#include "app/business/shell_session/shell_session_state.h"

namespace korvix::screens {

// The membership a user record shows, before and after a payment.
struct PaymentEntitlement {
  using TimePoint = std::chrono::system_clock::time_point;

  bool vip = false;
  std::string expiry;  // empty when there is none

  // VIP when the record exists and its is_vip is 1; the expiry is its vip_end_time.
  static PaymentEntitlement fromUser(const business::UserSession* user);
  static PaymentEntitlement fromUser(const std::optional<business::UserSession>& user) {
    return fromUser(user ? &*user : nullptr);
  }
  // Whether this entitlement, seen after a refresh, shows the payment's effect on `before`.
  bool appliedAfter(const PaymentEntitlement& before) const;
  // An ISO 8601 date with an optional time ("T" or a blank between, optional fraction and
  // zone; without a zone the local time), also with "/" between the date's parts; else none.
  static std::optional<TimePoint> parseExpiry(std::string_view text);

  friend bool operator==(const PaymentEntitlement&, const PaymentEntitlement&) = default;
};

enum class PaymentNoticeKind { unconfirmed, queryFailed, updating, applied };

struct PaymentNotice {
  std::string orderNo;
  std::int64_t generation = 0;
  PaymentNoticeKind kind = PaymentNoticeKind::unconfirmed;
  friend bool operator==(const PaymentNotice&, const PaymentNotice&) = default;
};

// The queued notices, oldest first.
using PaymentNoticeQueue = async::StateCell<std::vector<PaymentNotice>>;
using PaymentIdentityTest = std::function<bool(std::int64_t generation)>;

// Whether `generation` is still the signed-in identity's: the credentials are not revoked, no
// identity change is under way, it is the transactions' present generation and the session
// state says signed in.
bool paymentIdentityCurrent(const business::SessionTransactions& session,
                            const business::ShellSessionState& state, std::int64_t generation);

// Queues `notice` unless its identity has passed; a notice waiting for the same order and
// generation is replaced (the new one goes to the end).
void enqueuePaymentNotice(PaymentNoticeQueue& queue, const PaymentIdentityTest& identityCurrent,
                          PaymentNotice notice);

struct PaymentRecoveryDeps {
  async::Executor& executor;
  PaymentIdentityTest identityCurrent{};
  // A fresh entitlement for the generation, or none when the identity passed meanwhile.
  std::function<async::Task<std::optional<PaymentEntitlement>>(std::int64_t generation)> refresh{};
  std::function<void(PaymentNotice)> noticeSink{};
  std::vector<async::Executor::Duration> checkWaits = {
      std::chrono::seconds(5), std::chrono::seconds(10), std::chrono::seconds(20),
      std::chrono::seconds(30)};
  std::vector<async::Executor::Duration> refreshWaits = {
      std::chrono::seconds(0), std::chrono::seconds(5), std::chrono::seconds(10),
      std::chrono::seconds(20)};
  async::Executor::Duration refreshTimeout = std::chrono::seconds(8);
};

class PaymentRecoveryController : public std::enable_shared_from_this<PaymentRecoveryController> {
 public:
  using Key = std::pair<std::int64_t, std::string>;  // (generation, order number)
  using PollerPtr = std::shared_ptr<OrderPayPollController>;

  static std::shared_ptr<PaymentRecoveryController> create(PaymentRecoveryDeps deps);

  // Watches the order in the background; completes when the watch ends. Nothing happens when
  // the key is watched already, reached its new entitlement, or its identity has passed.
  async::Task<void> start(PaymentEntitlement before, std::string orderNo, std::int64_t generation,
                          bool alreadyPaid, PollerPtr poller);
  // Stops the background watch of the key, if any, and answers the poller a payment page shall
  // use: the watch's own, or a new one over `access`.
  PollerPtr takeForeground(OrderPayAccess access, const std::string& orderNo,
                           std::int64_t generation);
  // Queues a notice while the identity is still current.
  void report(const std::string& orderNo, std::int64_t generation, PaymentNoticeKind kind);
  // Drops the jobs and keys of every generation that is no longer current.
  void discardStale();
  void dispose();

  bool watching(const std::string& orderNo, std::int64_t generation) const {
    return jobs_.count(Key{generation, orderNo}) != 0;
  }
  std::size_t jobCount() const { return jobs_.size(); }

 private:
  struct Job {
    std::string orderNo;
    std::int64_t generation = 0;
    PollerPtr poller;
    async::Promise<void> done;
    // The present wait's signal, owned by its timer alone.
    std::weak_ptr<async::Promise<void>> waiting;
    bool ownsPoller = true;
    Key key() const { return Key{generation, orderNo}; }
  };
  using JobPtr = std::shared_ptr<Job>;

  explicit PaymentRecoveryController(PaymentRecoveryDeps deps) : deps_(std::move(deps)) {}
  bool identity(std::int64_t generation) const {
    return deps_.identityCurrent && deps_.identityCurrent(generation);
  }
  bool holds(const JobPtr& job) const;
  bool current(const JobPtr& job) const { return holds(job) && identity(job->generation); }
  static void cancelJob(const JobPtr& job);
  static async::Task<bool> delay(std::shared_ptr<PaymentRecoveryController> self, JobPtr job,
                                 async::Executor::Duration d);
  static async::Task<void> watch(std::shared_ptr<PaymentRecoveryController> self, JobPtr job,
                                 PaymentEntitlement before, bool alreadyPaid);
  static async::Task<void> watchSteps(std::shared_ptr<PaymentRecoveryController> self, JobPtr job,
                                      PaymentEntitlement before, bool alreadyPaid);

  PaymentRecoveryDeps deps_;
  std::map<Key, JobPtr> jobs_;
  std::set<Key> applied_;
  std::set<Key> updatingNotified_;
  bool disposed_ = false;
};

// The app's one payment recovery bound to the session: its identity test, its refresh of the
// user record through the session controller, the notice queue it feeds, and the session
// listener that drops what belongs to a past identity. Disposing it (or destroying it) stops
// everything.
class PaymentRecoveryProvider {
 public:
  struct Deps {
    async::Executor& executor;
    business::SessionTransactions& session;
    business::ShellSessionController& sessionController;
    business::AccountRepository& account;
    PaymentNoticeQueue& notices;
  };

  explicit PaymentRecoveryProvider(Deps deps);
  ~PaymentRecoveryProvider();
  PaymentRecoveryProvider(const PaymentRecoveryProvider&) = delete;
  PaymentRecoveryProvider& operator=(const PaymentRecoveryProvider&) = delete;

  PaymentRecoveryController& controller() { return *controller_; }
  // False once disposed, otherwise paymentIdentityCurrent.
  const PaymentIdentityTest& identityTest() const { return identity_; }
  void dispose();

 private:
  struct Shared;
  static async::Task<std::optional<PaymentEntitlement>> refreshEntitlement(
      std::shared_ptr<Shared> shared, std::int64_t generation);

  std::shared_ptr<Shared> shared_;
  PaymentIdentityTest identity_{};
  std::shared_ptr<PaymentRecoveryController> controller_;
  async::Subscription sessionListener_;
};

}  // namespace korvix::screens
