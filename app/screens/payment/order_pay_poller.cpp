/*
 * Repeats a payment check until the order is paid, the schedule ends, or the run loses its epoch
 * or credential generation. run() sets the shared state and starts pollSteps, which alternates
 * waits in delayOrNudge with checks. Scheduled, nudged and direct checks all meet in checkImpl,
 * which shares requests through inFlight_ and sets paid_. pollSteps and checkImpl test their epoch
 * again after waiting, because cancel() or another run() may have come in between.
 */
#include "app/screens/payment/order_pay_poller.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "support/text/text.h"

namespace korvix::screens {

std::shared_ptr<OrderPayPollController> OrderPayPollController::create(OrderPayAccess access,
                                                                       Duration checkTimeout) {
  return std::shared_ptr<OrderPayPollController>(new OrderPayPollController(access, checkTimeout));
}

// With checks that answer at once, a run lasts 23 * 5 = 115 s; if each check uses up the default 8
// s limit, it lasts 24 * 8 + 115 = 307 s.
std::vector<OrderPayPollController::Duration> OrderPayPollController::defaultSchedule() {
  std::vector<Duration> s(kDefaultChecks, kRetryDelay);
  s.front() = Duration::zero();
  return s;
}

bool OrderPayPollController::current(std::int64_t epoch, std::int64_t generation) const {
  return epoch == epoch_ && generation == access_.session.credentialGeneration();
}

void OrderPayPollController::wakeNow() {
  if (auto w = std::exchange(wake_, {}).lock()) w->setValue();
}

// The epoch moves before anything is signalled, so code that resumes finds itself stale. paid_
// keeps its value, which the pay flow reads after cancelling.
void OrderPayPollController::cancel() {
  ++epoch_;
  orderNo_.reset();
  if (auto c = std::exchange(cancelSignal_, nullptr)) c->setValue();
  wakeNow();
}

// Being no coroutine, this has the new state in place when it returns, so a checkNow() right after
// it works on this order. cancel() raises the epoch too: the first run of a fresh poller has epoch
// 2.
async::Task<bool> OrderPayPollController::run(std::string orderNo, std::int64_t generation,
                                              std::optional<std::vector<Duration>> retryDelays) {
  cancel();
  const std::int64_t epoch = ++epoch_;
  cancelSignal_ = std::make_shared<async::Promise<void>>();
  generation_ = generation;
  orderNo_ = std::string(text::TrimSpace(orderNo));
  paid_ = false;
  std::vector<Duration> schedule = retryDelays ? std::move(*retryDelays) : defaultSchedule();
  return runImpl(shared_from_this(), epoch, std::move(schedule));
}

async::Task<bool> OrderPayPollController::runImpl(std::shared_ptr<OrderPayPollController> self,
                                                  std::int64_t epoch,
                                                  std::vector<Duration> schedule) {
  async::Task<bool> steps = pollSteps(self, epoch, std::move(schedule));
  const async::Outcome<bool> paid = co_await async::outcomeOf(std::move(steps));
  // A nudge's wake-up belongs to the run it was meant for, never to the next one.
  if (self->epoch_ == epoch) self->wake_.reset();
  paid.rethrow();
  co_return paid.value();
}

async::Task<bool> OrderPayPollController::pollSteps(std::shared_ptr<OrderPayPollController> self,
                                                    std::int64_t epoch,
                                                    std::vector<Duration> schedule) {
  const std::int64_t generation = self->generation_;
  auto live = [&] { return self->current(epoch, generation); };
  for (Duration d : schedule) {
    if (!live()) co_return false;
    if (self->paid_) co_return true;
    if (d > Duration::zero()) {
      async::Task<void> wait = delayOrNudge(self, d);
      co_await wait;
      // The timer, a paid nudge and cancel() all end this wait, so both questions are asked again;
      // after a paid nudge the run ends without another request.
      if (!live()) co_return false;
      if (self->paid_) co_return true;
    }
    // The run's cancel signal ends the wait for a check that is still under way.
    auto race = std::make_shared<async::Promise<PayCheckResult>>();
    async::Task<PayCheckResult> raced = race->task();
    async::Task<PayCheckResult> check = self->checkNow();
    // An exception in the check becomes a failed round here, so it does not break off the
    // schedule.
    check.onDone(self->access_.executor, [race, check] {
      race->setValue(check.failed() ? PayCheckResult::failed : check.result());
    });
    if (self->cancelSignal_) {
      // Weak: the check alone keeps the race alive, so no cycle outlives both.
      std::weak_ptr<async::Promise<PayCheckResult>> weak = race;
      self->cancelSignal_->task().onDone(self->access_.executor, [weak] {
        if (auto r = weak.lock()) r->setValue(PayCheckResult::inactive);
      });
    }
    const PayCheckResult result = co_await raced;
    if (!live()) co_return false;
    if (result == PayCheckResult::paid) co_return true;
  }
  co_return self->paid_;
}

async::Task<void> OrderPayPollController::delayOrNudge(std::shared_ptr<OrderPayPollController> self,
                                                       Duration d) {
  auto wake = std::make_shared<async::Promise<void>>();
  const void* const mine = wake.get();
  self->wake_ = wake;
  async::Task<void> woken = wake->task();
  async::Executor& ex = self->access_.executor;
  const async::TimerId timer = ex.postAfter(d, [wake] { wake->setValue(); });
  // Otherwise the suspended coroutine would itself own the promise that is to resume it.
  wake.reset();
  co_await woken;
  ex.cancel(timer);
  // A newer run may have stored its own wake-up before this wait resumes; clearing that one would
  // leave the newer wait deaf to nudges.
  const std::shared_ptr<async::Promise<void>> stored = self->wake_.lock();
  if (!stored || stored.get() == mine) self->wake_.reset();
}

async::Task<PayCheckResult> OrderPayPollController::checkNow() {
  return checkImpl(shared_from_this());
}

async::Task<PayCheckResult> OrderPayPollController::checkImpl(
    std::shared_ptr<OrderPayPollController> self) {
  if (!self->orderNo_ || self->orderNo_->empty()) co_return PayCheckResult::inactive;
  const std::string orderNo = *self->orderNo_;
  const std::int64_t epoch = self->epoch_;
  const std::int64_t generation = self->generation_;
  if (!self->current(epoch, generation)) co_return PayCheckResult::inactive;
  if (self->paid_) co_return PayCheckResult::paid;

  InFlight* shared = nullptr;
  if (self->inFlight_ && self->inFlight_->orderNo == orderNo &&
      self->inFlight_->generation == generation) {
    shared = &*self->inFlight_;
  }
  async::Task<business::OrderPayStatus> request;
  if (shared) {
    request = shared->request;
  } else {
    request = self->access_.orders.checkPay(orderNo, generation);
    const std::uint64_t id = self->nextRequestId_++;
    self->inFlight_ = InFlight{request, orderNo, generation, id};
    std::weak_ptr<OrderPayPollController> weak = self;
    // The id keeps an old request from clearing a newer one's slot: if request 1 for K-1 ends
    // after request 2 for K-2 took the slot, the ids differ and the slot stays.
    request.onDone(self->access_.executor, [weak, id] {
      auto me = weak.lock();
      if (me && me->inFlight_ && me->inFlight_->id == id) me->inFlight_.reset();
    });
  }

  // The limit counts from this check's own start, not the request's: with 8 s, a check that joins
  // 2 s late waits until second 10 and still gets an answer that comes at second 9.
  async::Task<business::OrderPayStatus> bounded =
      async::withTimeout(request, self->checkTimeout_, "order check timed out");
  async::Outcome<business::OrderPayStatus> checked = co_await async::outcomeOf(std::move(bounded));
  // A failed or slow check is a failed round.
  std::optional<business::OrderPayStatus> status;
  if (checked) status = std::move(checked).value();
  if (!status) {
    co_return self->current(epoch, generation) ? PayCheckResult::failed : PayCheckResult::inactive;
  }
  // This must come before paid_ is written, or a late status 2 for K-1 would mark a following run
  // for K-2 as paid.
  if (!self->current(epoch, generation)) co_return PayCheckResult::inactive;
  if (status->payStatus == 2) self->paid_ = true;
  // Answering from paid_ means that an unpaid answer cannot take back a payment another check of
  // this run has found.
  co_return self->paid_ ? PayCheckResult::paid : PayCheckResult::unpaid;
}

void OrderPayPollController::nudge() {
  async::detach(nudgeImpl(shared_from_this()), [](std::exception_ptr) {});
}

async::Task<void> OrderPayPollController::nudgeImpl(std::shared_ptr<OrderPayPollController> self) {
  async::Task<PayCheckResult> check = self->checkNow();
  const PayCheckResult r = co_await check;
  if (r == PayCheckResult::paid) self->wakeNow();
}

void nudgeActivePayPoll(const ActiveOrderPayPoll& active) {
  if (const std::shared_ptr<OrderPayPollController>& p = active.value()) p->nudge();
}

}  // namespace korvix::screens
