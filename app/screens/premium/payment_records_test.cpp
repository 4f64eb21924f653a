/*
 * Checks how status codes read, then runs the records dialog against fetch, repay and pay flow
 * calls answered by hand. A payment test starts continuePay(), answers the repay call, runs the
 * executor so that the pay flow is asked, then answers that and runs it again. Stopping between
 * these steps shows what is held while a payment is pending and what happens when the dialog
 * closes midway.
 */
#include "app/screens/premium/payment_records.h"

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

// The message defaults to empty, which makes the label come from the status code.
PaymentRecord record(std::int64_t status, std::string code, std::string message = "") {
  PaymentRecord r;
  r.status = status;
  r.orderCode = std::move(code);
  r.statusMsg = std::move(message);
  r.amount = "$9.99";
  return r;
}

TEST(PaymentRecordStatus, Table) {
  auto texts = l10n::buildSync(l10n::AppLocale::en);
  struct Case {
    std::int64_t status;
    std::string message;
    RecordStatus want;
  };
  // Covers the eight known codes, a blank message that must not count as text, and 9 and 0 as
  // codes outside the known range.
  const Case cases[] = {
      {1, "", {"Pending payment", RecordTone::payable, true}},
      {1, "  \t ", {"Pending payment", RecordTone::payable, true}},
      {2, "", {"Completed", RecordTone::finished, false}},
      {2, " Refunded ", {"Refunded", RecordTone::finished, false}},
      {3, "", {"Closed", RecordTone::finished, false}},
      {4, "", {"Pending payment", RecordTone::waiting, false}},
      {5, "", {"Pending payment", RecordTone::waiting, false}},
      {6, "", {"Closed", RecordTone::failed, false}},
      {7, "", {"Closed", RecordTone::failed, false}},
      {8, "Timed out", {"Timed out", RecordTone::failed, false}},
      {9, "", {"Pending payment", RecordTone::other, false}},
      {0, "", {"Pending payment", RecordTone::other, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(paymentRecordStatus(record(c.status, "X", c.message), *texts), c.want);
  }
  // The same code in another language shows that the label comes from the texts passed in.
  auto zh = l10n::buildSync(l10n::AppLocale::zhCn);
  EXPECT_EQ(paymentRecordStatus(record(2, "X"), *zh).label, "已支付");
}

class PaymentRecordsTest : public ::testing::Test {
 protected:
  PaymentRecordsTest() { dialog = make(); }
  // Builds a dialog on the shared call recorders, so their counts carry on across dialogs made
  // within one test.
  std::shared_ptr<PaymentRecords> make() {
    PaymentRecordsDeps d{.toasts = queue,
                         .credentialGeneration = [] { return std::int64_t{11}; },
                         .fetchMine = fetch.fn(),
                         .repay = repay.fn(),
                         .presentPayAndAwait = present.fn(),
                         .texts = [this]() -> const l10n::Translations& { return *texts; }};
    // The callback unmounts whatever the dialog member holds when it runs, so a new dialog must be
    // stored there before its payment ends. Unmounting here copies what the view model does when
    // its route closes.
    return PaymentRecords::create(d, [this] {
      ++closes;
      dialog->unmount();
    });
  }
  // Leaves two payable records and one completed one loaded, and uses up exactly one fetch.
  void showRows() {
    auto loading = dialog->load();
    business::PaymentRecordPage page;
    page.rows = {record(1, "A-1"), record(1, "A-2"), record(2, "B-1")};
    page.total = 3;
    fetch.answer(page);
    ex.runUntilIdle();
  }

  // The executor precedes the queue and the queue precedes the log, as each is built from the one
  // before.
  async::VirtualExecutor ex;
  std::unique_ptr<l10n::Translations> texts = l10n::buildSync(l10n::AppLocale::en);
  ManualCalls<business::PaymentRecordPage, std::int64_t, std::int64_t> fetch;
  ManualCalls<business::PayCheckout, std::string, std::int64_t> repay;
  ManualCalls<PayAwaitOutcome, std::int64_t, std::string, std::string> present;
  ToastQueue queue{ex, [] { return false; }};
  testing::ToastLog toasts{queue};
  int closes = 0;
  std::shared_ptr<PaymentRecords> dialog;
};

TEST_F(PaymentRecordsTest, PagesAreAskedForTheDialogsGenerationAndFailuresReadAsTheNetworkHint) {
  auto loading = dialog->load();
  // The first load asks for page 1 with generation 11, the value the fixture's
  // credentialGeneration returns.
  EXPECT_EQ(fetch.last(), std::make_tuple(std::int64_t{1}, std::int64_t{11}));
  // An error without a message falls back to the network hint; the next one brings its own
  // message, which is shown as it is.
  fetch.fail(business::ApiException("http_502", ""));
  ex.runUntilIdle();
  EXPECT_EQ(dialog->query().error(), "Network error, please click refresh");
  auto again = dialog->load();
  fetch.fail(business::ApiException("api_401", "Please sign in again"));
  ex.runUntilIdle();
  EXPECT_EQ(dialog->query().error(), "Please sign in again");
  // Loads again on the same dialog, so two failures in a row must not keep the rows from
  // appearing.
  showRows();
  EXPECT_EQ(dialog->query().rows().size(), 3u);
}

TEST_F(PaymentRecordsTest, OnlyOneRecordsPaymentStartsAtATime) {
  showRows();
  auto first = dialog->continuePay(dialog->query().rows()[0]);
  EXPECT_EQ(dialog->payingOrderCode().value(), "A-1");
  auto second = dialog->continuePay(dialog->query().rows()[1]);
  // The refused call is finished at once, before the executor runs, and sends no repay request.
  EXPECT_TRUE(second.done());
  ASSERT_EQ(repay.count, 1);
  EXPECT_EQ(repay.last(), std::make_tuple(std::string("A-1"), std::int64_t{11}));

  repay.answer(checkout("N-1", "https://pay.example/n1"));
  ex.runUntilIdle();
  ASSERT_EQ(present.count, 1);
  // The pay flow gets the order number of the new checkout, "N-1", and not the record's own code
  // "A-1".
  EXPECT_EQ(present.last(), std::make_tuple(std::int64_t{11}, std::string("N-1"),
                                            std::string("https://pay.example/n1")));
  EXPECT_EQ(dialog->payingOrderCode().value(), "A-1");  // still running: the page is up
  present.answer(PayAwaitOutcome::deferred);
  ex.runUntilIdle();
  // A deferred payment frees the buttons and leaves the dialog open.
  EXPECT_EQ(dialog->payingOrderCode().value(), std::nullopt);
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(fetch.count, 1);  // the list is not reloaded
}

TEST_F(PaymentRecordsTest, OutcomesThatCloseTheRecordsAndOutcomesThatStay) {
  struct Case {
    PayAwaitOutcome outcome;
    bool closes;
    std::string hint;
  };
  const Case cases[] = {
      {PayAwaitOutcome::paid, true, ""},
      {PayAwaitOutcome::unpaidDismissed, true, ""},
      {PayAwaitOutcome::queryFailed, true, ""},
      {PayAwaitOutcome::abandoned, false,
       "Payment cancelled. You can continue from Payment history."},
      {PayAwaitOutcome::deferred, false, "Order saved. Confirm or continue from Payment history."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    closes = 0;
    toasts.clear();
    // A fresh dialog for each case, because an outcome that closes the records unmounts the one it
    // ran on.
    dialog = make();
    // No rows are loaded here: continuePay() works from the record it is given and does not look
    // it up in the page.
    auto paying = dialog->continuePay(record(1, "A-1"));
    repay.answer(checkout("N-1", "https://pay.example/n1"));
    ex.runUntilIdle();
    present.answer(c.outcome);
    ex.runUntilIdle();
    ASSERT_TRUE(paying.done());
    EXPECT_EQ(closes, c.closes ? 1 : 0);
    if (c.closes) {
      // Closing outcomes show nothing here; the hint belongs to the two outcomes that keep the
      // records open.
      EXPECT_TRUE(toasts.empty());
    } else {
      ASSERT_EQ(toasts.size(), 1u);
      EXPECT_EQ(toasts[0].message, c.hint);
      EXPECT_EQ(toasts[0].kind, AlertType::info);
    }
  }
}

TEST_F(PaymentRecordsTest, ARefusedPaymentPageToastsAndFreesTheButtons) {
  struct Case {
    // Held as an exception_ptr, ready to be handed to the waiting promise as it is.
    std::exception_ptr error;
    std::string toast;
  };
  const Case cases[] = {
      {std::make_exception_ptr(business::ApiException("api_400", "Order closed")), "Order closed"},
      {std::make_exception_ptr(business::ApiException("bad_data", "")),
       "Payment failed, please try again later"},
  };
  for (const Case& c : cases) {
    toasts.clear();
    // The second round reuses the dialog, so it gets a request out only if the first failure
    // cleared the paying code.
    auto paying = dialog->continuePay(record(1, "A-1"));
    repay.calls.front().promise.setError(c.error);
    // Removes the answered call, so that the next round finds its own request at the front.
    repay.calls.pop_front();
    ex.runUntilIdle();
    EXPECT_EQ(present.count, 0);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].message, c.toast);
    EXPECT_EQ(toasts[0].kind, AlertType::error);
    EXPECT_EQ(dialog->payingOrderCode().value(), std::nullopt);
  }
  // A failing pay flow is told the same way.
  auto paying = dialog->continuePay(record(1, "A-1"));
  repay.answer(checkout("N-1", "https://pay.example/n1"));
  ex.runUntilIdle();
  // This is no ApiException, so its text "page broke" stays hidden and the general payment message
  // is shown.
  present.fail(std::runtime_error("page broke"));
  ex.runUntilIdle();
  EXPECT_EQ(toasts.back().message, "Payment failed, please try again later");
  EXPECT_EQ(dialog->payingOrderCode().value(), std::nullopt);
}

TEST_F(PaymentRecordsTest, ClosingWhileTheNewPageIsAskedForOpensNothing) {
  showRows();
  auto paying = dialog->continuePay(dialog->query().rows()[0]);
  // Closes between the repay request and its answer. The coroutine still runs to its end, but it
  // must stop before asking for the pay flow.
  dialog->unmount();
  repay.answer(checkout("N-1", "https://pay.example/n1"));
  ex.runUntilIdle();
  EXPECT_TRUE(paying.done());
  EXPECT_EQ(present.count, 0);
  EXPECT_TRUE(toasts.empty());

  // A page load that ends after the dialog closed changes nothing either.
  EXPECT_TRUE(dialog->query().disposed());
}

}  // namespace
}  // namespace korvix::screens
