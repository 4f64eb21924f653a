/*
 * Runs the order dialog's two requests, the code check and the order, one at a time behind the
 * shared busy flag. edit() leads to applyCoupon() and check(), and pay() leads to order(). Both
 * coroutines hold only a weak pointer while they wait, and drop the answer if the dialog is gone
 * or unmounted by then.
 */
#include "app/screens/premium/order_confirmation.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"

#include "app/screens/premium/premium_catalog.h"
#include "app/screens/auth/form_kit.h"
#include "app/shell/gen/translations.h"
#include "support/text/text.h"

namespace korvix::screens {

// The object has to live in a shared_ptr, because weak_from_this() feeds both coroutines; the
// private constructor rules out any other way, make_shared included.
std::shared_ptr<OrderConfirmation> OrderConfirmation::create(
    OrderConfirmationDeps deps, std::int64_t generation, PayWay payWay, PlanOffer plan,
    std::function<void(business::PayCheckout)> placed) {
  return std::shared_ptr<OrderConfirmation>(new OrderConfirmation(
      std::move(deps), generation, std::move(payWay), std::move(plan), std::move(placed)));
}

// The label is built from the member plan_, as the parameter has been moved from; this needs plan_
// declared before priceLabel_.
OrderConfirmation::OrderConfirmation(OrderConfirmationDeps deps, std::int64_t generation,
                                     PayWay payWay, PlanOffer plan,
                                     std::function<void(business::PayCheckout)> placed)
    : deps_(std::move(deps)),
      generation_(generation),
      payWay_(std::move(payWay)),
      plan_(std::move(plan)),
      placed_(std::move(placed)),
      priceLabel_(basePriceLabel(plan_)) {}

void OrderConfirmation::edit(std::string text) {
  if (!inputEnabled()) return;
  code_.set(text);
  // Seven characters are only stored, and the eighth starts the check.
  if (text::RuneCount(text) == kDiscountCodeLength) {
    async::detach(applyCoupon(std::move(text)), nullptr);
  }
}

async::Task<void> OrderConfirmation::applyCoupon(std::string code) {
  if (!open_ || busy_.busy() || accepted_.value() || text::RuneCount(code) != kDiscountCodeLength) {
    return async::Task<void>::completed();
  }
  return check(weak_from_this(), std::move(code));
}

async::Task<void> OrderConfirmation::check(std::weak_ptr<OrderConfirmation> weak,
                                           std::string code) {
  // Not tested for null: the calling member function runs on a live object.
  auto self = weak.lock();
  self->busy_.setBusy(true);
  async::Task<business::CouponPrice> checking = self->deps_.verifyCoupon(
      self->plan_.key, std::to_string(self->payWay_.key), std::move(code), self->generation_);
  // Dropped before the wait, so a slow answer does not keep a closed dialog alive.
  self.reset();
  // Failures arrive as a value and not as an exception, so both outcomes reach the line that
  // clears the busy flag.
  const async::Outcome<business::CouponPrice> price =
      co_await async::outcomeOf(std::move(checking));
  self = weak.lock();
  if (!self || !self->open_) co_return;
  const l10n::Translations& texts = self->deps_.texts();
  if (price) {
    // A code can be accepted without a new price text; the label then stays as it was.
    if (!price.value().needPayPriceStr.empty()) {
      self->priceLabel_.set(price.value().needPayPriceStr);
    }
    self->accepted_.set(true);
    showAuthSuccess(self->deps_.toasts, texts.discountCodeAvailable());
  } else {
    self->code_.set("");
    showAuthError(self->deps_.toasts,
                  apiExceptionMessage(price.error(), texts.discountCodeUnavailable()));
  }
  self->busy_.setBusy(false);
}

// Ignored while busy, as a running order has already been sent with the code.
void OrderConfirmation::clearCoupon() {
  if (busy_.busy()) return;
  code_.set("");
  accepted_.set(false);
  priceLabel_.set(basePriceLabel(plan_));
}

// Blank input orders without a code, three characters give an error and no request, and eight are
// sent along. accepted_ is not consulted.
async::Task<void> OrderConfirmation::pay() {
  if (!open_ || busy_.busy()) return async::Task<void>::completed();
  const std::string code(text::TrimSpace(code_.value()));
  if (!code.empty() && text::RuneCount(code) != kDiscountCodeLength) {
    showAuthError(deps_.toasts, deps_.texts().discountCodeUnavailable());
    return async::Task<void>::completed();
  }
  return order(weak_from_this(), code.empty() ? std::nullopt : std::optional<std::string>(code));
}

async::Task<void> OrderConfirmation::order(std::weak_ptr<OrderConfirmation> weak,
                                           std::optional<std::string> code) {
  auto self = weak.lock();
  self->busy_.setBusy(true);
  async::Task<business::PayCheckout> ordering = self->deps_.pay(
      self->plan_.key, std::to_string(self->payWay_.key), std::move(code), self->generation_);
  self.reset();
  async::Outcome<business::PayCheckout> checkout = co_await async::outcomeOf(std::move(ordering));
  self = weak.lock();
  if (!self || !self->open_) co_return;
  // Cleared before placed_ runs, so canClose() is already true when that callback closes the
  // dialog.
  self->busy_.setBusy(false);
  if (!checkout) {
    showAuthError(
        self->deps_.toasts,
        apiExceptionMessage(checkout.error(), self->deps_.texts().orderCheck().failure()));
    co_return;
  }
  if (self->placed_) self->placed_(std::move(checkout).value());
}

}  // namespace korvix::screens
