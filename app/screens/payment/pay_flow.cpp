/*
 * Takes one order through its payment page and decides what follows. presentPayAndAwait publishes
 * a poller, starts its run and awaits runPage, which turns the close answer into an outcome. It
 * then cancels and unpublishes the poller, and passes paid, unpaid and failed outcomes to the
 * recovery. The poller's paid flag links the two: it outranks the user's answer, while a changed
 * credential generation outranks both.
 */
#include "app/screens/payment/pay_flow.h"

#include <exception>
#include <memory>
#include <utility>

#include "app/async/combinators.h"

namespace korvix::screens {

namespace {

PayAwaitOutcome outcomeOfCheck(PayCheckResult r) {
  switch (r) {
    case PayCheckResult::paid:
      return PayAwaitOutcome::paid;
    case PayCheckResult::unpaid:
      return PayAwaitOutcome::unpaidDismissed;
    case PayCheckResult::failed:
      return PayAwaitOutcome::queryFailed;
    // An inactive check says nothing about the order, so it ends as abandoned, which starts no
    // recovery.
    case PayCheckResult::inactive:
      break;
  }
  return PayAwaitOutcome::abandoned;
}

async::Task<PayAwaitOutcome> runPage(PayFlowDeps deps,
                                     std::shared_ptr<OrderPayPollController> poller,
                                     std::string payUrl) {
  // An unset callerMounted counts as mounted.
  if (deps.callerMounted && !deps.callerMounted()) co_return PayAwaitOutcome::abandoned;
  async::Task<std::optional<DesktopPayCloseAction>> page =
      deps.showPayPage(std::move(payUrl), *poller);
  const std::optional<DesktopPayCloseAction> action = co_await page;
  // The page's own paid timer closes it without a choice; a found payment wins over any answer.
  if (poller->paid()) co_return PayAwaitOutcome::paid;
  if (!action) co_return PayAwaitOutcome::deferred;
  switch (*action) {
    case DesktopPayCloseAction::iHavePaid: {
      async::Task<PayCheckResult> check = poller->checkNow();
      const PayCheckResult r = co_await check;
      co_return outcomeOfCheck(r);
    }
    case DesktopPayCloseAction::abandon:
      co_return PayAwaitOutcome::abandoned;
    case DesktopPayCloseAction::later:
      break;
  }
  co_return PayAwaitOutcome::deferred;
}

}  // namespace

async::Task<PayAwaitOutcome> presentPayAndAwait(PayFlowDeps deps, std::int64_t generation,
                                                std::string orderNo, std::string payUrl) {
  business::SessionTransactions& session = deps.orders.session;
  if (session.credentialGeneration() != generation) co_return PayAwaitOutcome::abandoned;
  // Taken before the page opens, so that the recovery gets the entitlement as it was before this
  // payment.
  const PaymentEntitlement before =
      PaymentEntitlement::fromUser(deps.sessionUser ? deps.sessionUser() : std::nullopt);

  std::shared_ptr<OrderPayPollController> poller =
      deps.recovery.takeForeground(deps.orders, orderNo, generation);
  deps.activePoll.set(poller);
  async::detach(poller->run(orderNo, generation), [](std::exception_ptr) {});

  async::Task<PayAwaitOutcome> page = runPage(deps, poller, std::move(payUrl));
  // Held as an outcome so that a page that throws still has its poller cancelled and unpublished
  // before the rethrow.
  async::Outcome<PayAwaitOutcome> shown = co_await async::outcomeOf(std::move(page));
  poller->cancel();
  // Another flow may have published its own poller meanwhile, and that one must stay.
  if (deps.activePoll.value() == poller) deps.activePoll.set(nullptr);
  shown.rethrow();
  PayAwaitOutcome outcome = shown.value();

  if (session.credentialGeneration() != generation) co_return PayAwaitOutcome::abandoned;
  // A check may have found the payment after runPage last looked, so even a deferred or abandoned
  // answer becomes paid here.
  if (poller->paid()) outcome = PayAwaitOutcome::paid;

  if (outcome == PayAwaitOutcome::paid || outcome == PayAwaitOutcome::unpaidDismissed ||
      outcome == PayAwaitOutcome::queryFailed) {
    if (outcome != PayAwaitOutcome::paid) {
      deps.recovery.report(orderNo, generation,
                           outcome == PayAwaitOutcome::queryFailed
                               ? PaymentNoticeKind::queryFailed
                               : PaymentNoticeKind::unconfirmed);
    }
    async::detach(
        deps.recovery.start(before, orderNo, generation, outcome == PayAwaitOutcome::paid, poller),
        [](std::exception_ptr) {});
  }
  co_return outcome;
}

}  // namespace korvix::screens
