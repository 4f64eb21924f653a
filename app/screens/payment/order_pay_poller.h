// The order pay poller: between placing an order and knowing that it was paid, it asks
// order/check_order_pay on a fixed schedule and on demand.
//
// Everything runs on the app's one loop. A run belongs to one run epoch and one credential
// generation: every cancel and every run moves the epoch on, and a poll or check that finds
// another epoch, or a session whose credential generation changed, stops and reports nothing
// more. One request per order and generation is under way at a time; a check that gave up
// waiting for it leaves it running, and the next check joins it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/business/repositories/repositories.h"
#include "app/business/session/session_transactions.h"
#include "app/screens/payment/pay_types.h"

namespace korvix::screens {

// What a poller asks through: the order repository and the session transactions its requests
// are bound to, on the app's loop. All three must outlive every poller made over them.
struct OrderPayAccess {
  business::OrderRepository& orders;
  business::SessionTransactions& session;
  async::Executor& executor;
};

class OrderPayPollController : public PayPagePoller,
                               public std::enable_shared_from_this<OrderPayPollController> {
 public:
  using Duration = async::Executor::Duration;
  static constexpr std::chrono::seconds kCheckTimeout{8};
  static constexpr std::chrono::seconds kRetryDelay{5};
  static constexpr int kDefaultChecks = 24;

  static std::shared_ptr<OrderPayPollController> create(OrderPayAccess access,
                                                        Duration checkTimeout = kCheckTimeout);

  // Polls until the order is paid, the run is cancelled or replaced, the credential generation
  // changes or the schedule ends; true when the order was found paid. Without `retryDelays`:
  // one check at once, then 23 more, each 5 s after the end of the one before.
  async::Task<bool> run(std::string orderNo, std::int64_t generation,
                        std::optional<std::vector<Duration>> retryDelays = std::nullopt);
  // One check of the present run's order.
  async::Task<PayCheckResult> checkNow();
  // One check at once, not awaited; when it finds the order paid, the running poll's wait ends.
  void nudge() override;
  // Ends the present run; its checks report inactive from now on.
  void cancel() override;
  // Set by a check of the present run once the order was found paid.
  bool paid() const override { return paid_; }

  std::int64_t runEpoch() const { return epoch_; }
  std::optional<std::string> orderNo() const { return orderNo_; }
  // Whether a check request is under way (tests).
  bool checkInFlight() const { return inFlight_.has_value(); }

  // The default schedule: zero, then 23 times 5 s.
  static std::vector<Duration> defaultSchedule();

 private:
  OrderPayPollController(OrderPayAccess access, Duration checkTimeout)
      : access_(access), checkTimeout_(checkTimeout) {}

  struct InFlight {
    async::Task<business::OrderPayStatus> request;
    std::string orderNo;
    std::int64_t generation = 0;
    std::uint64_t id = 0;
  };

  bool current(std::int64_t epoch, std::int64_t generation) const;
  void wakeNow();
  static async::Task<void> delayOrNudge(std::shared_ptr<OrderPayPollController> self, Duration d);
  static async::Task<bool> runImpl(std::shared_ptr<OrderPayPollController> self, std::int64_t epoch,
                                   std::vector<Duration> schedule);
  static async::Task<bool> pollSteps(std::shared_ptr<OrderPayPollController> self,
                                     std::int64_t epoch, std::vector<Duration> schedule);
  static async::Task<PayCheckResult> checkImpl(std::shared_ptr<OrderPayPollController> self);
  static async::Task<void> nudgeImpl(std::shared_ptr<OrderPayPollController> self);

  OrderPayAccess access_;
  Duration checkTimeout_;
  std::optional<std::string> orderNo_;
  std::int64_t epoch_ = 0;
  std::int64_t generation_ = 0;
  bool paid_ = false;
  // Owned by the wait's timer alone, so a loop that goes away with a wait pending takes the
  // waiting run with it.
  std::weak_ptr<async::Promise<void>> wake_;
  std::shared_ptr<async::Promise<void>> cancelSignal_;
  std::optional<InFlight> inFlight_;
  std::uint64_t nextRequestId_ = 1;
};

// The poller of the payment page that is open, or none; the app nudges it when the user comes
// back to the window.
using ActiveOrderPayPoll = async::StateCell<std::shared_ptr<OrderPayPollController>>;

// Nudges the published poller, if there is one, without waiting for its check.
void nudgeActivePayPoll(const ActiveOrderPayPoll& active);

}  // namespace korvix::screens
