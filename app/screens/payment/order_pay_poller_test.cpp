/*
 * Runs the poller on a clock that the tests move by hand, and compares results, elapsed time and
 * the number of requests sent. Several tests first call run() with an empty schedule: it sends
 * nothing and ends false, but leaves the order number and generation behind, so that checkNow()
 * can be tested alone.
 */
#include "app/screens/payment/order_pay_poller.h"

#include <gtest/gtest.h>

#include "app/screens/payment/payment_test_support.h"

namespace korvix::screens {
namespace {

using testing::PayRig;
using namespace std::chrono_literals;
using Delays = std::vector<async::Executor::Duration>;

TEST(OrderPayPollTest, DefaultScheduleChecksTwentyFourTimesFiveSecondsApart) {
  PayRig r;
  auto p = r.poller();
  const auto start = r.ex.now();
  async::Task<bool> run = p->run(" K-1 ", r.gen());
  EXPECT_FALSE(r.run(run));
  EXPECT_EQ(r.checks(), 24u);
  EXPECT_EQ(r.ex.now() - start, 23 * 5s);
  // The order number is sent trimmed, and it stays after the run so that a check still answers.
  EXPECT_EQ(r.sender.requests().back().body->dump(), R"({"order_no":"K-1"})");
  EXPECT_EQ(r.run(p->checkNow()), PayCheckResult::unpaid);
}

// A missing status counts as unpaid, like any number but 2. Each case gets its own rig and poller,
// since paid_ would otherwise carry over from the first case.
TEST(OrderPayPollTest, OnlyPayStatusTwoIsPaid) {
  struct Case {
    std::optional<int> status;
    PayCheckResult expected;
  };
  for (const Case& c : {Case{2, PayCheckResult::paid}, Case{1, PayCheckResult::unpaid},
                        Case{0, PayCheckResult::unpaid}, Case{3, PayCheckResult::unpaid},
                        Case{std::nullopt, PayCheckResult::unpaid}}) {
    PayRig r;
    r.payStatus = c.status;
    auto p = r.poller();
    EXPECT_FALSE(r.run(p->run("K-1", r.gen(), Delays{})));
    EXPECT_EQ(r.run(p->checkNow()), c.expected) << c.status.value_or(-1);
    EXPECT_EQ(p->paid(), c.expected == PayCheckResult::paid);
  }
}

TEST(OrderPayPollTest, RunEndsAtOnceOnPaidAndAfterTheFirstPaidCheck) {
  PayRig r;
  r.payStatus = 2;
  auto p = r.poller();
  EXPECT_TRUE(r.run(p->run("K-1", r.gen())));
  EXPECT_EQ(r.checks(), 1u);
}

// Blanks trim to an empty order number, so checks answer inactive without a request. The epoch is
// still current, and the run therefore goes through its delays instead of stopping.
TEST(OrderPayPollTest, EmptyOrderNumberChecksNothingAndRunsOutItsSchedule) {
  PayRig r;
  auto p = r.poller();
  async::Task<bool> run = p->run("   ", r.gen(), Delays{0s, 5s, 5s});
  EXPECT_EQ(r.run(p->checkNow()), PayCheckResult::inactive);
  EXPECT_FALSE(r.run(run));
  EXPECT_EQ(r.checks(), 0u);
}

// Checks fall at 0 s, 2 s and 3 s. The unpaid nudge leaves the 5 s wait alone; the paid one ends
// it at 3 s, and the run adds no check of its own.
TEST(OrderPayPollTest, NudgeDuringTheWaitEndsItWhenPaid) {
  PayRig r;
  auto p = r.poller();
  const auto start = r.ex.now();
  async::Task<bool> run = p->run("K-1", r.gen());
  r.ex.runUntilIdle();
  EXPECT_EQ(r.checks(), 1u);
  r.ex.advance(2s);
  // Unpaid nudge: the wait goes on.
  p->nudge();
  EXPECT_FALSE(r.finished(run));
  EXPECT_EQ(r.checks(), 2u);
  r.payStatus = 2;
  r.ex.advance(1s);
  p->nudge();
  EXPECT_TRUE(r.finished(run));
  EXPECT_TRUE(run.result());
  EXPECT_EQ(r.checks(), 3u);
  EXPECT_EQ(r.ex.now() - start, 3s);
}

// The first check starts at 0 s and gives up at 8 s; the second joins at 2 s and could wait until
// 10 s, so the answer at 9 s reaches only the second. Both share one request.
TEST(OrderPayPollTest, SlowAnswerFailsTheCheckButStaysSharedUntilItArrives) {
  PayRig r;
  r.checkDelay = 9s;
  auto p = r.poller();
  EXPECT_FALSE(r.run(p->run("K-1", r.gen(), Delays{})));
  const auto start = r.ex.now();
  async::Task<PayCheckResult> first = p->checkNow();
  r.ex.advance(2s);
  async::Task<PayCheckResult> second = p->checkNow();
  r.ex.advance(6s);
  ASSERT_TRUE(first.done());
  EXPECT_EQ(first.result(), PayCheckResult::failed);
  EXPECT_EQ(r.checks(), 1u);
  EXPECT_TRUE(p->checkInFlight());
  // The answer comes at 9 s: the joined check gets it, and the slot is free again.
  r.ex.advance(1s);
  EXPECT_TRUE(r.finished(second));
  EXPECT_EQ(second.result(), PayCheckResult::unpaid);
  EXPECT_EQ(r.ex.now() - start, 9s);
  EXPECT_FALSE(p->checkInFlight());
  r.checkDelay.reset();
  EXPECT_EQ(r.run(p->checkNow()), PayCheckResult::unpaid);
  EXPECT_EQ(r.checks(), 2u);
}

// A failing request makes a failed round, not an exception: three delays still give three checks,
// and a direct check reports failed.
TEST(OrderPayPollTest, FailedChecksKeepThePollGoing) {
  PayRig r;
  r.checkFails = true;
  auto p = r.poller();
  async::Task<bool> run = p->run("K-1", r.gen(), Delays{0s, 5s, 5s});
  EXPECT_FALSE(r.run(run));
  EXPECT_EQ(r.checks(), 3u);
  EXPECT_EQ(r.run(p->checkNow()), PayCheckResult::failed);
}

// One second into the 5 s wait, cancel() wakes the run, which finds its epoch gone and sends
// nothing more. The order number is cleared as well, so later checks are inactive.
TEST(OrderPayPollTest, CancelDuringTheWaitEndsTheRunAtOnce) {
  PayRig r;
  auto p = r.poller();
  async::Task<bool> run = p->run("K-1", r.gen());
  r.ex.runUntilIdle();
  r.ex.advance(1s);
  p->cancel();
  EXPECT_TRUE(r.finished(run));
  EXPECT_FALSE(run.result());
  EXPECT_EQ(r.checks(), 1u);
  EXPECT_EQ(r.run(p->checkNow()), PayCheckResult::inactive);
}

TEST(OrderPayPollTest, LateAnswerOfAnOlderEpochIsDropped) {
  PayRig r;
  r.checkDelay = 3s;
  auto p = r.poller();
  async::Task<bool> older = p->run("K-1", r.gen());
  r.ex.runUntilIdle();
  async::Task<PayCheckResult> check = p->checkNow();
  // A new run of another order replaces the first while its check is under way; the paid
  // answer of the old request reaches nobody.
  r.payStatus = 2;
  // The 10 s delay keeps the new run from asking before the old answer arrives at 3 s, so a paid
  // flag at that point could come only from the old request. The older run ends at once through
  // its cancel signal.
  async::Task<bool> newer = p->run("K-2", r.gen(), Delays{10s});
  EXPECT_TRUE(r.finished(older));
  EXPECT_FALSE(older.result());
  r.ex.advance(3s);
  EXPECT_TRUE(r.finished(check));
  EXPECT_EQ(check.result(), PayCheckResult::inactive);
  EXPECT_FALSE(p->paid());
  EXPECT_TRUE(r.run(newer));
}

// Nobody calls cancel() here: epoch and order number stay, and the changed credential generation
// alone makes the held paid answer count for nothing.
TEST(OrderPayPollTest, IdentityChangeEndsTheRunAndTurnsChecksInactive) {
  PayRig r;
  r.service.hold.insert("order/check_order_pay");
  auto p = r.poller();
  async::Task<bool> run = p->run("K-1", r.gen());
  r.ex.runUntilIdle();
  ASSERT_EQ(r.sender.heldCount(), 1u);
  r.signOut();
  r.sender.completeHeld(business::FakeRequestSender::ok(R"({"pay_status":2})").response);
  EXPECT_FALSE(r.run(run));
  EXPECT_FALSE(p->paid());
  EXPECT_EQ(r.run(p->checkNow()), PayCheckResult::inactive);
}

// The first check was unpaid and the run is in its 5 s wait; the nudge ends it although the test
// does not move the clock.
TEST(OrderPayPollTest, NudgeReachesOnlyThePublishedPoller) {
  PayRig r;
  ActiveOrderPayPoll active;
  nudgeActivePayPoll(active);  // none published: nothing happens
  auto p = r.poller();
  async::Task<bool> run = p->run("K-1", r.gen());
  r.ex.runUntilIdle();
  active.set(p);
  r.payStatus = 2;
  nudgeActivePayPoll(active);
  EXPECT_TRUE(r.finished(run));
  EXPECT_TRUE(run.result());
}

}  // namespace
}  // namespace korvix::screens
