#include "app/screens/payment/pay_flow.h"

#include <gtest/gtest.h>

#include "app/screens/payment/payment_test_support.h"

namespace korvix::screens {
namespace {

using testing::PayRig;
using namespace std::chrono_literals;
using Action = std::optional<DesktopPayCloseAction>;
using Kind = PaymentNoticeKind;

// A signed-in session, the real recovery over it, and a payment page that closes after
// `pageOpenFor` with `answer` (or fails).
struct FlowRig : PayRig {
  PaymentNoticeQueue notices;
  PaymentRecoveryProvider provider{
      PaymentRecoveryProvider::Deps{ex, tx(), *session, *account, notices}};
  ActiveOrderPayPoll active;
  bool mounted = true;
  Action answer;
  async::Executor::Duration pageOpenFor = 1s;
  bool pageFails = false;
  bool signOutOnPage = false;
  int pagesShown = 0;
  bool publishedWhileShown = false;
  std::string shownUrl;

  static async::Task<Action> page(FlowRig* self, std::string url, PayPagePoller* poller) {
    ++self->pagesShown;
    self->shownUrl = url;
    self->publishedWhileShown = self->active.value().get() == poller;
    if (self->signOutOnPage) {
      async::Task<void> out = self->session->signOutToGuest(self->gen());
      co_await out;
    }
    async::Task<void> wait = async::sleep(self->ex, self->pageOpenFor);
    co_await wait;
    if (self->pageFails) throw std::runtime_error("web view gone");
    co_return self->answer;
  }

  PayFlowDeps deps() {
    PayFlowDeps d{access(), provider.controller(), active, nullptr, nullptr, nullptr};
    d.sessionUser = [this] { return state().session; };
    d.callerMounted = [this] { return mounted; };
    d.showPayPage = [this](std::string url, PayPagePoller& poller) {
      return page(this, std::move(url), &poller);
    };
    return d;
  }
  async::Task<PayAwaitOutcome> pay() {
    return presentPayAndAwait(deps(), gen(), "K-1", "https://pay.test/K-1");
  }
  std::vector<Kind> queued() const {
    std::vector<Kind> k;
    for (const auto& n : notices.value()) k.push_back(n.kind);
    return k;
  }
};

TEST(PayFlowTest, EveryWayThePageClosesGivesItsOutcome) {
  struct Case {
    const char* name;
    Action answer;
    std::optional<int> payStatus;  // the check's answer while the page is open and after
    bool checkFails;
    PayAwaitOutcome outcome;
    std::vector<Kind> notices;
    bool recovered;
  };
  const Case cases[] = {
      {"closed without a choice", std::nullopt, 1, false, PayAwaitOutcome::deferred, {}, false},
      {"later", DesktopPayCloseAction::later, 1, false, PayAwaitOutcome::deferred, {}, false},
      {"abandon", DesktopPayCloseAction::abandon, 1, false, PayAwaitOutcome::abandoned, {}, false},
      {"i have paid, unpaid",
       DesktopPayCloseAction::iHavePaid,
       1,
       false,
       PayAwaitOutcome::unpaidDismissed,
       {Kind::unconfirmed},
       true},
      {"i have paid, check fails",
       DesktopPayCloseAction::iHavePaid,
       1,
       true,
       PayAwaitOutcome::queryFailed,
       {Kind::queryFailed},
       true},
      // Paid found by the poll while the page was open: paid, whatever the answer. The flow
      // queues nothing; the recovery's first refresh runs at once and, the membership not
      // showing yet, says it is updating.
      {"paid timer closes the page",
       std::nullopt,
       2,
       false,
       PayAwaitOutcome::paid,
       {Kind::updating},
       true},
      {"abandon after paying",
       DesktopPayCloseAction::abandon,
       2,
       false,
       PayAwaitOutcome::paid,
       {Kind::updating},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowRig r;
    r.answer = c.answer;
    r.payStatus = c.payStatus;
    r.checkFails = c.checkFails;
    const PayAwaitOutcome outcome = r.run(r.pay());
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(r.pagesShown, 1);
    EXPECT_EQ(r.shownUrl, "https://pay.test/K-1");
    EXPECT_TRUE(r.publishedWhileShown);
    EXPECT_EQ(r.active.value(), nullptr);
    EXPECT_EQ(r.queued(), c.notices);
    EXPECT_EQ(r.provider.controller().watching("K-1", r.gen()), c.recovered);
  }
}

TEST(PayFlowTest, IHavePaidChecksOnceMoreAndPaidHandsOverToTheRefreshOnly) {
  FlowRig r;
  r.answer = DesktopPayCloseAction::iHavePaid;
  r.pageOpenFor = 7s;  // the poll's first two checks answer unpaid
  async::Task<PayAwaitOutcome> flow = r.pay();
  r.ex.advance(6s);
  EXPECT_EQ(r.checks(), 2u);
  r.payStatus = 2;
  r.vip = 1;
  EXPECT_EQ(r.run(flow), PayAwaitOutcome::paid);
  EXPECT_EQ(r.checks(), 3u);
  // The refresh phase runs at once: no more checks, the membership shows, one notice.
  r.ex.runUntilIdle();
  EXPECT_EQ(r.checks(), 3u);
  EXPECT_TRUE(r.state().isVip());
  EXPECT_EQ(r.queued(), std::vector<Kind>{Kind::applied});
}

TEST(PayFlowTest, UnmountedCallerOrPastGenerationShowsNoPage) {
  FlowRig r;
  r.mounted = false;
  EXPECT_EQ(r.run(r.pay()), PayAwaitOutcome::abandoned);
  EXPECT_EQ(r.pagesShown, 0);
  EXPECT_EQ(r.active.value(), nullptr);
  // The poll started for the page is cancelled with it.
  r.ex.advance(30s);
  EXPECT_LE(r.checks(), 1u);

  FlowRig stale;
  async::Task<PayAwaitOutcome> flow =
      presentPayAndAwait(stale.deps(), stale.gen() - 1, "K-1", "https://pay.test/K-1");
  EXPECT_EQ(stale.run(flow), PayAwaitOutcome::abandoned);
  EXPECT_EQ(stale.pagesShown, 0);
  EXPECT_EQ(stale.checks(), 0u);
}

TEST(PayFlowTest, SignOutWhileThePageIsOpenAbandonsWithoutNotices) {
  FlowRig r;
  r.signOutOnPage = true;
  r.answer = DesktopPayCloseAction::iHavePaid;
  EXPECT_EQ(r.run(r.pay()), PayAwaitOutcome::abandoned);
  EXPECT_TRUE(r.notices.value().empty());
  EXPECT_EQ(r.provider.controller().jobCount(), 0u);
}

TEST(PayFlowTest, PageFailureCancelsThePollAndIsPassedOn) {
  FlowRig r;
  r.pageFails = true;
  async::Task<PayAwaitOutcome> flow = r.pay();
  EXPECT_THROW(r.run(flow), std::runtime_error);
  EXPECT_EQ(r.active.value(), nullptr);
  const std::size_t checks = r.checks();
  r.ex.advance(30s);
  EXPECT_EQ(r.checks(), checks);
  EXPECT_EQ(r.provider.controller().jobCount(), 0u);
}

TEST(PayFlowTest, PendingOrderReopenedTakesOverItsBackgroundWatch) {
  FlowRig r;
  r.answer = DesktopPayCloseAction::iHavePaid;
  EXPECT_EQ(r.run(r.pay()), PayAwaitOutcome::unpaidDismissed);
  ASSERT_TRUE(r.provider.controller().watching("K-1", r.gen()));
  // Opened again from the payment records during the watch; paid this time.
  r.ex.advance(2s);
  r.payStatus = 2;
  r.answer = std::nullopt;
  EXPECT_EQ(r.run(r.pay()), PayAwaitOutcome::paid);
  const std::size_t checks = r.checks();
  EXPECT_TRUE(r.provider.controller().watching("K-1", r.gen()));
  // The refresh phase of the new hand-over: the membership shows at the second refresh; the
  // earlier watch checks no more.
  r.vip = 1;
  r.ex.advance(5s);
  EXPECT_EQ(r.provider.controller().jobCount(), 0u);
  EXPECT_EQ(r.queued(), std::vector<Kind>{Kind::applied});
  r.ex.advance(60s);
  EXPECT_EQ(r.checks(), checks);
}

}  // namespace
}  // namespace korvix::screens
