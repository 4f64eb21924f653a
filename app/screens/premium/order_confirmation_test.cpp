/*
 * Drives one order confirmation dialog through coupon checks and orders whose answers the tests
 * give by hand, so a test chooses what is still pending when it looks at the state. The fixture
 * opens the dialog for generation 6 on a "yearly" plan priced "$59" with pay way 12. A test edits
 * the code or pays, compares the arguments that were sent, answers or fails the call, then runs
 * the executor until idle before reading the label, the toasts and the placed orders.
 */
#include "app/screens/premium/order_confirmation.h"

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

// Fills in the price text alone, the one part of the answer these tests look at; an empty text
// stands for an accepted code without a new price.
business::CouponPrice price(std::string text) {
  business::CouponPrice p;
  p.needPayPriceStr = std::move(text);
  return p;
}

class OrderConfirmationTest : public ::testing::Test {
 protected:
  OrderConfirmationTest() {
    OrderConfirmationDeps d{.toasts = queue,
                            .verifyCoupon = verify.fn(),
                            .pay = pay.fn(),
                            .texts = [this]() -> const l10n::Translations& { return *texts; }};
    // Built in the constructor's body, when the queue, the call recorders and the texts it is
    // wired to already exist.
    dialog = OrderConfirmation::create(d, 6, payWay(12, "Card"),
                                       plan("yearly", "Yearly", {payWay(12, "Card")}, "", "$59"),
                                       [this](business::PayCheckout c) { placed.push_back(c); });
  }
  // Reads as an empty string when no toast was shown, so a missing toast fails the comparison
  // instead of reading from an empty log.
  std::string lastToast() const { return toasts.empty() ? "" : toasts.back().message; }

  // The order of these members matters: the queue takes the executor and the log takes the queue.
  // The dialog comes last, so the fixture lets go of it before the things it refers to.
  async::VirtualExecutor ex;
  std::unique_ptr<l10n::Translations> texts = l10n::buildSync(l10n::AppLocale::en);
  ManualCalls<business::CouponPrice, std::string, std::string, std::string, std::int64_t> verify;
  ManualCalls<business::PayCheckout, std::string, std::string, std::optional<std::string>,
              std::int64_t>
      pay;
  ToastQueue queue{ex, [] { return false; }};
  testing::ToastLog toasts{queue};
  std::vector<business::PayCheckout> placed;
  std::shared_ptr<OrderConfirmation> dialog;
};

TEST_F(OrderConfirmationTest, PayRefusesACodeOfTheWrongLengthAndSendsATrimmedFullOne) {
  EXPECT_EQ(dialog->priceLabel().value(), "$59");
  // One, seven, three after trimming, and nine characters: both sides of the required eight, plus
  // a code whose blanks must not count.
  for (const char* code : {"A", "ABCDEFG", " ABC ", "ABCDEFGHI"}) {
    SCOPED_TRACE(code);
    toasts.clear();
    // Setting the cell directly, not through edit(), keeps the coupon check out of this test; a
    // running check would make the dialog busy and hold the order back.
    dialog->code().set(code);
    auto t = dialog->pay();
    ex.runUntilIdle();
    EXPECT_EQ(lastToast(), "Discount code is unavailable, please re-enter");
    EXPECT_EQ(toasts.back().kind, AlertType::error);
    EXPECT_FALSE(dialog->busy().busy());
  }
  EXPECT_EQ(pay.count, 0);

  // Eight characters of any script, blanks around them removed.
  dialog->code().set("  优惠码ABCDE \t");
  // After trimming, three Chinese and five Latin characters remain: eight characters but 14 bytes
  // in UTF-8, so a length counted in bytes would refuse this code.
  auto ordering = dialog->pay();
  ASSERT_EQ(pay.count, 1);
  EXPECT_EQ(pay.last(),
            std::make_tuple(std::string("yearly"), std::string("12"),
                            std::optional<std::string>("优惠码ABCDE"), std::int64_t{6}));
  EXPECT_TRUE(dialog->busy().busy());
  EXPECT_FALSE(dialog->canClose());
  auto second = dialog->pay();  // busy: nothing more is sent
  EXPECT_EQ(pay.count, 1);
  pay.answer(checkout("O-9", "https://pay.example/o9"));
  ex.runUntilIdle();
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].orderNo, "O-9");
}

TEST_F(OrderConfirmationTest, AnEmptyCodeOrdersWithoutDiscountAndAFailedOrderKeepsTheDialog) {
  auto ordering = dialog->pay();
  ASSERT_EQ(pay.count, 1);
  // A blank code is sent as no code at all, not as an empty string.
  EXPECT_EQ(std::get<2>(pay.last()), std::nullopt);
  pay.fail(business::ApiException("api_500", "Plan sold out"));
  ex.runUntilIdle();
  EXPECT_EQ(lastToast(), "Plan sold out");
  EXPECT_FALSE(dialog->busy().busy());
  EXPECT_TRUE(placed.empty());

  // Paying again on the same dialog works because the failure released the busy flag. This error
  // carries no message, so the general payment text is shown instead of the service's own.
  auto again = dialog->pay();
  pay.fail(business::ApiException("http_502", ""));
  ex.runUntilIdle();
  EXPECT_EQ(lastToast(), "Payment failed, please try again later");
  EXPECT_TRUE(dialog->canClose());
}

TEST_F(OrderConfirmationTest, FillingTheLastCellChecksTheCodeAndCancelRestoresTheBasePrice) {
  // Seven characters send nothing; the eighth starts the check without a button press.
  dialog->edit("ABCDEFG");
  EXPECT_EQ(verify.count, 0);
  dialog->edit("ABCDEFGH");
  ASSERT_EQ(verify.count, 1);
  EXPECT_EQ(verify.last(), std::make_tuple(std::string("yearly"), std::string("12"),
                                           std::string("ABCDEFGH"), std::int64_t{6}));
  // The check is still unanswered here, and until it ends it blocks both closing and typing.
  EXPECT_TRUE(dialog->busy().busy());
  EXPECT_FALSE(dialog->canClose());
  EXPECT_FALSE(dialog->inputEnabled());

  // Accepted with an empty price: locked, the base price stays.
  verify.answer(price(""));
  ex.runUntilIdle();
  EXPECT_TRUE(dialog->accepted().value());
  EXPECT_FALSE(dialog->inputEnabled());
  EXPECT_EQ(dialog->priceLabel().value(), "$59");
  EXPECT_EQ(lastToast(), "Discount code is available, please continue to pay");
  EXPECT_EQ(toasts.back().kind, AlertType::success);
  dialog->edit("ZZZZZZZZ");  // locked
  EXPECT_EQ(dialog->code().value(), "ABCDEFGH");
  // Calls the check directly, past the lock in edit(), to show that an accepted code refuses a
  // second check here too: the count stays at 1.
  auto refused = dialog->applyCoupon("ZZZZZZZZ");
  EXPECT_EQ(verify.count, 1);

  dialog->clearCoupon();
  EXPECT_FALSE(dialog->accepted().value());
  EXPECT_TRUE(dialog->inputEnabled());
  EXPECT_EQ(dialog->code().value(), "");

  // Accepted with a price: the label shows it until "Cancel".
  dialog->edit("SAVE2026");
  // This second check could start because clearCoupon() had emptied the code and lifted the lock.
  verify.answer(price("$29"));
  ex.runUntilIdle();
  EXPECT_EQ(dialog->priceLabel().value(), "$29");
  dialog->clearCoupon();
  EXPECT_EQ(dialog->priceLabel().value(), "$59");
}

TEST_F(OrderConfirmationTest, ARefusedCodeClearsTheInputAndKeepsThePrice) {
  struct Case {
    business::ApiException error;
    std::string toast;
  };
  const Case cases[] = {
      {business::ApiException("api_400", "Code expired"), "Code expired"},
      {business::ApiException("http_502", ""), "Discount code is unavailable, please re-enter"}};
  // Both cases use the same dialog and the same code. The second round starts a check only if the
  // first refusal emptied the input and left it unlocked.
  for (const Case& c : cases) {
    dialog->edit("ABCDEFGH");
    verify.fail(c.error);
    ex.runUntilIdle();
    EXPECT_EQ(dialog->code().value(), "");
    EXPECT_FALSE(dialog->accepted().value());
    EXPECT_FALSE(dialog->busy().busy());
    EXPECT_EQ(dialog->priceLabel().value(), "$59");
    EXPECT_EQ(lastToast(), c.toast);
    EXPECT_EQ(toasts.back().kind, AlertType::error);
  }
}

TEST_F(OrderConfirmationTest, AnswersAfterTheDialogClosedAreDropped) {
  dialog->edit("ABCDEFGH");
  // Closes the dialog with the check still in flight, so the "$1" answer finds nobody to accept it
  // or to toast.
  dialog->unmount();
  verify.answer(price("$1"));
  ex.runUntilIdle();
  EXPECT_FALSE(dialog->accepted().value());
  EXPECT_TRUE(toasts.empty());
  auto t = dialog->pay();
  EXPECT_EQ(pay.count, 0);
}

TEST_F(OrderConfirmationTest, AnOrderPlacedAfterTheDialogClosedIsNotHandedOn) {
  auto ordering = dialog->pay();
  // The order is already sent when the dialog closes; its answer must reach neither the callback
  // nor the toasts.
  dialog->unmount();
  pay.answer(checkout("O-3", "https://pay.example/o3"));
  ex.runUntilIdle();
  EXPECT_TRUE(placed.empty());
  EXPECT_TRUE(toasts.empty());
}

}  // namespace
}  // namespace korvix::screens
