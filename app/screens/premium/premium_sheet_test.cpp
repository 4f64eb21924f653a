/*
 * Drives the catalog and the sheet logic on a virtual executor, with ManualCalls in place of the
 * fetch, the order dialog and the payment. A test starts a task, answers or fails the recorded
 * call, then calls runUntilIdle() so the waiting coroutine can go on before the checks. The first
 * tests use PremiumCatalog alone; the fixture builds a PremiumSheet and records its toasts and the
 * values it closes with.
 */
#include "app/screens/premium/premium_sheet.h"

#include <gtest/gtest.h>

#include "app/async/virtual_executor.h"
#include "app/business/errors/errors.h"
#include "app/screens/premium/test_support.h"
#include "app/shell/gen/translations.h"
#include "app/shell/l10n/app_locale.h"

namespace korvix::screens {
namespace {

using testing::checkout;
using testing::ManualCalls;
using testing::payWay;
using testing::plan;

TEST(PremiumCatalog, SelectionFollowsThePlanAndPayIsUsableOnlyWithARealPayWay) {
  async::VirtualExecutor ex;
  PremiumCatalog catalog;
  // A fresh catalog already counts as loading, before load() is called.
  EXPECT_TRUE(catalog.loading());
  ManualCalls<std::vector<PlanOffer>> fetch;
  auto loading = catalog.load(fetch.fn());
  EXPECT_FALSE(premiumPayEnabled(catalog, false));

  const PlanOffer monthly = plan("m", "Monthly", {payWay(3, "Card"), payWay(5, "Wallet")});
  const PlanOffer bare = plan("b", "Bare", {});
  // A pay way with key 0 can be selected but not paid with.
  const PlanOffer zero = plan("z", "Zero", {payWay(0, "None yet")});
  fetch.answer(std::vector<PlanOffer>{monthly, bare, zero});
  ex.runUntilIdle();
  ASSERT_TRUE(loading.done());
  // The load itself selected the first plan and that plan's first pay way.
  EXPECT_EQ(catalog.selectedPlan()->key, "m");
  EXPECT_EQ(catalog.selectedPayWay()->key, 3);
  EXPECT_TRUE(premiumPayEnabled(catalog, false));
  EXPECT_FALSE(premiumPayEnabled(catalog, true));

  const std::uint64_t before = catalog.revision().value();
  catalog.selectPayWay(payWay(3, "Card"));  // already selected: nothing changes
  EXPECT_EQ(catalog.revision().value(), before);
  catalog.selectPayWay(payWay(5, "Wallet"));
  EXPECT_EQ(catalog.selectedPayWay()->key, 5);

  catalog.selectPlan(bare);
  EXPECT_EQ(catalog.selectedPlan()->key, "b");
  // Pay way 5 belonged to the monthly plan; a plan without pay ways clears it.
  EXPECT_FALSE(catalog.selectedPayWay());
  EXPECT_FALSE(premiumPayEnabled(catalog, false));
  catalog.selectPlan(zero);
  // A pay way is selected this time, so it is its key 0 that disables "Pay", not a missing
  // selection.
  EXPECT_FALSE(premiumPayEnabled(catalog, false));

  // An empty list selects nothing.
  auto again = catalog.load(fetch.fn());
  // The zero plan and its pay way are still selected at this point, so the checks below show that
  // the empty list clears both.
  fetch.answer(std::vector<PlanOffer>{});
  ex.runUntilIdle();
  EXPECT_FALSE(catalog.selectedPlan());
  EXPECT_FALSE(catalog.selectedPayWay());
}

TEST(PremiumCatalog, OnlyTheNewestLoadCountsAndAFailureKeepsTheEarlierPlans) {
  async::VirtualExecutor ex;
  PremiumCatalog catalog;
  ManualCalls<std::vector<PlanOffer>> fetch;
  auto first = catalog.load(fetch.fn());
  fetch.answer(std::vector<PlanOffer>{plan("a", "A", {payWay(1, "Card")})});
  ex.runUntilIdle();

  // A refresh fails: the plans and the selection stay, with the failed flag.
  auto failing = catalog.load(fetch.fn());
  fetch.fail(business::ApiException("http_502", ""));
  ex.runUntilIdle();
  EXPECT_TRUE(catalog.failed());
  EXPECT_FALSE(catalog.loading());
  ASSERT_EQ(catalog.plans().size(), 1u);
  EXPECT_EQ(catalog.selectedPlan()->key, "a");

  // "Refresh" while an older load still runs: the older answer is dropped when it comes.
  auto older = catalog.load(fetch.fn());
  auto newer = catalog.load(fetch.fn());
  // Starting a load clears the failed flag at once, before an answer comes.
  EXPECT_FALSE(catalog.failed());
  // The older call is taken out of the queue, which leaves the newer one for answer() to complete
  // first.
  ManualCalls<std::vector<PlanOffer>>::Call olderCall = std::move(fetch.calls.front());
  fetch.calls.pop_front();
  fetch.answer(std::vector<PlanOffer>{plan("new", "New", {})});
  ex.runUntilIdle();
  olderCall.promise.setValue(std::vector<PlanOffer>{plan("old", "Old", {})});
  ex.runUntilIdle();
  // The dropped load still completes its task; it only leaves the plans alone.
  EXPECT_TRUE(older.done());
  ASSERT_EQ(catalog.plans().size(), 1u);
  EXPECT_EQ(catalog.plans()[0].key, "new");

  // After disposal a load in flight changes nothing and a new one does not start.
  auto late = catalog.load(fetch.fn());
  catalog.dispose();
  fetch.answer(std::vector<PlanOffer>{});
  ex.runUntilIdle();
  // The late answer was an empty list, which would have cleared the plans had it counted.
  EXPECT_EQ(catalog.plans()[0].key, "new");
  auto refused = catalog.load(fetch.fn());
  // The five fetches are first, failing, older, newer and late; the refused load returns before it
  // calls fetch.
  EXPECT_EQ(fetch.count, 5);
}

TEST(PremiumCatalog, BasePriceFallsBackToTheFormattedPrice) {
  // The price text wins when both are given; only an empty one lets the formatted price through.
  EXPECT_EQ(basePriceLabel(plan("a", "A", {}, "$5", "5.00")), "$5");
  EXPECT_EQ(basePriceLabel(plan("a", "A", {}, "", "5.00")), "5.00");
}

class PremiumSheetTest : public ::testing::Test {
 protected:
  // The generation and texts callbacks read the fixture when called, so a test can change
  // generation after the sheet is made.
  std::shared_ptr<PremiumSheet> make() {
    PremiumSheetDeps d{.toasts = queue,
                       .credentialGeneration = [this] { return generation; },
                       .fetchPlans = fetch.fn(),
                       .confirmOrder = confirm.fn(),
                       .presentPayAndAwait = present.fn(),
                       .texts = [this]() -> const l10n::Translations& { return *texts; }};
    return PremiumSheet::create(d, [this](bool paid) { closed.push_back(paid); });
  }
  // A sheet with one plan loaded and its pay way selected.
  std::shared_ptr<PremiumSheet> loaded() {
    auto sheet = make();
    auto loading = sheet->load();
    fetch.answer(std::vector<PlanOffer>{plan("m", "Monthly", {payWay(7, "Card")})});
    ex.runUntilIdle();
    return sheet;
  }

  // The order of these members matters: queue is built on ex and toasts on queue, and destruction
  // runs the other way round.
  async::VirtualExecutor ex;
  std::unique_ptr<l10n::Translations> texts = l10n::buildSync(l10n::AppLocale::en);
  std::int64_t generation = 4;
  ManualCalls<std::vector<PlanOffer>, std::int64_t> fetch;
  ManualCalls<std::optional<business::PayCheckout>, std::int64_t, PayWay, PlanOffer> confirm;
  ManualCalls<PayAwaitOutcome, std::int64_t, std::string, std::string> present;
  ToastQueue queue{ex, [] { return false; }};
  testing::ToastLog toasts{queue};
  // One entry for each closeWith call, so an empty vector means the sheet was not asked to close.
  std::vector<bool> closed;
};

TEST_F(PremiumSheetTest, EachOutcomeOfThePaymentClosesTheSheetOrKeepsItOpenWithItsHint) {
  struct Case {
    PayAwaitOutcome outcome;
    // None means the sheet stays open and shows the hint; otherwise this is the value passed to
    // closeWith.
    std::optional<bool> closedWith;
    std::string hint;
  };
  const Case cases[] = {
      {PayAwaitOutcome::paid, true, ""},
      {PayAwaitOutcome::unpaidDismissed, false, ""},
      {PayAwaitOutcome::queryFailed, false, ""},
      {PayAwaitOutcome::abandoned, std::nullopt,
       "Payment cancelled. You can continue from Payment history."},
      {PayAwaitOutcome::deferred, std::nullopt,
       "Order saved. Confirm or continue from Payment history."},
  };
  for (const Case& c : cases) {
    // Adds the outcome's number to a failure message, since the cases share the same checks.
    SCOPED_TRACE(static_cast<int>(c.outcome));
    toasts.clear();
    closed.clear();
    auto sheet = loaded();
    auto paying = sheet->checkout();
    // The flag is set before the executor runs, because checkout() gets as far as the order dialog
    // without suspending.
    EXPECT_TRUE(sheet->busy().value());
    ASSERT_EQ(confirm.calls.size(), 1u);
    confirm.answer(checkout("O-1", "https://pay.example/o1"));
    ex.runUntilIdle();
    ASSERT_EQ(present.calls.size(), 1u);
    // 4 is the fixture's generation; the order number and the URL come from the checkout that the
    // dialog returned.
    EXPECT_EQ(present.last(), std::make_tuple(std::int64_t{4}, std::string("O-1"),
                                              std::string("https://pay.example/o1")));
    present.answer(c.outcome);
    ex.runUntilIdle();
    ASSERT_TRUE(paying.done());
    if (c.closedWith) {
      EXPECT_EQ(closed, std::vector<bool>{*c.closedWith});
      EXPECT_TRUE(toasts.empty());
    } else {
      EXPECT_TRUE(closed.empty());
      ASSERT_EQ(toasts.size(), 1u);
      EXPECT_EQ(toasts[0].message, c.hint);
      EXPECT_EQ(toasts[0].kind, AlertType::info);
      EXPECT_FALSE(sheet->busy().value());
    }
  }
}

TEST_F(PremiumSheetTest, OneCheckoutAtATimeForTheGenerationTheSheetOpenedWith) {
  auto sheet = loaded();
  EXPECT_EQ(std::get<0>(fetch.last()), 4);
  generation = 9;  // the identity changed after the sheet opened
  auto first = sheet->checkout();
  // The first checkout has set busy already, so this one returns at once and opens no second
  // dialog.
  auto second = sheet->checkout();
  EXPECT_TRUE(second.done());
  EXPECT_FALSE(sheet->payEnabled());
  ASSERT_EQ(confirm.calls.size(), 1u);
  // Still 4 and not 9, because the sheet read the generation once when it was made.
  EXPECT_EQ(std::get<0>(confirm.last()), 4);
  EXPECT_EQ(std::get<1>(confirm.last()).key, 7);
  EXPECT_EQ(std::get<2>(confirm.last()).key, "m");

  // The dialog closed without an order: no payment, and "Pay" is usable again.
  confirm.answer(std::nullopt);
  ex.runUntilIdle();
  EXPECT_TRUE(first.done());
  EXPECT_EQ(present.count, 0);
  EXPECT_TRUE(sheet->payEnabled());

  // A failing confirmation clears the flag and reaches the caller.
  auto failing = sheet->checkout();
  confirm.fail(std::runtime_error("dialog broke"));
  ex.runUntilIdle();
  // The error is rethrown only after busy was cleared, so both checks hold together.
  EXPECT_TRUE(failing.failed());
  EXPECT_FALSE(sheet->busy().value());
}

TEST_F(PremiumSheetTest, NothingToBuyShowsNoDataAndAClosedSheetStartsNoPayment) {
  auto sheet = make();
  auto loading = sheet->load();
  fetch.answer(std::vector<PlanOffer>{plan("b", "Bare", {})});
  ex.runUntilIdle();
  // The bare plan is selected but has no pay way, so pay() shows its toast and ends before the
  // order dialog.
  auto t = sheet->checkout();
  ex.runUntilIdle();
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].message, "No data yet");
  EXPECT_EQ(toasts[0].kind, AlertType::error);
  EXPECT_EQ(confirm.count, 0);
  EXPECT_FALSE(sheet->busy().value());

  // The sheet is dismissed while its order dialog is open: the placed order opens nothing.
  auto other = loaded();
  auto paying = other->checkout();
  // The test still owns the sheet, so the weak pointer locks; it is the mounted flag that stops
  // the payment.
  other->unmount();
  confirm.answer(checkout("O-2", "https://pay.example/o2"));
  ex.runUntilIdle();
  EXPECT_TRUE(paying.done());
  EXPECT_EQ(present.count, 0);
  EXPECT_TRUE(closed.empty());
}

}  // namespace
}  // namespace korvix::screens
