// The order confirmation dialog's logic: the chosen plan and pay way, the optional eight-character
// discount code checked with the service, and placing the order, all for the credential
// generation of the sheet that opened it. Qt-free; the view model adapts it. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/auth/form_kit.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::l10n {
class Translations;
}

namespace korvix::screens {

using business::PayWay;
using business::PlanOffer;

// The number of cells of the code input; a code is checked or sent only at this length.
inline constexpr std::size_t kDiscountCodeLength = 8;

struct OrderConfirmationDeps {
  ToastQueue& toasts;
  std::function<async::Task<business::CouponPrice>(std::string planKey, std::string payWayKey,
                                                   std::string code, std::int64_t generation)>
      verifyCoupon;
  std::function<async::Task<business::PayCheckout>(std::string planKey, std::string payWayKey,
                                                   std::optional<std::string> code,
                                                   std::int64_t generation)>
      pay;
  std::function<const l10n::Translations&()> texts;
};

class OrderConfirmation : public std::enable_shared_from_this<OrderConfirmation> {
 public:
  // `placed` closes the dialog with the checkout of the order.
  static std::shared_ptr<OrderConfirmation> create(
      OrderConfirmationDeps deps, std::int64_t generation, PayWay payWay, PlanOffer plan,
      std::function<void(business::PayCheckout)> placed);

  const PlanOffer& plan() const { return plan_; }
  const PayWay& payWay() const { return payWay_; }
  std::int64_t credentialGeneration() const { return generation_; }

  // The code input's text.
  async::StateCell<std::string>& code() { return code_; }
  // Set while a code check or an order runs.
  AuthBusyFlag& busy() { return busy_; }
  // Set while a checked code is held; the input is locked then.
  async::StateCell<bool>& accepted() { return accepted_; }
  async::StateCell<std::string>& priceLabel() { return priceLabel_; }
  bool inputEnabled() const { return !busy_.busy() && !accepted_.value(); }
  // The close control does nothing while a check or an order runs.
  bool canClose() const { return !busy_.busy(); }

  // The user typed into the code input; filling its last cell checks the code.
  void edit(std::string text);
  async::Task<void> applyCoupon(std::string code);
  // "Cancel" beside an accepted code: unlocks the input and restores the base price.
  void clearCoupon();
  // "Pay": places the order with the code when one is entered.
  async::Task<void> pay();

  // The dialog left the screen: late answers are dropped.
  void unmount() { open_ = false; }
  bool isOpen() const { return open_; }

 private:
  OrderConfirmation(OrderConfirmationDeps deps, std::int64_t generation, PayWay payWay,
                    PlanOffer plan, std::function<void(business::PayCheckout)> placed);
  static async::Task<void> check(std::weak_ptr<OrderConfirmation> weak, std::string code);
  static async::Task<void> order(std::weak_ptr<OrderConfirmation> weak,
                                 std::optional<std::string> code);

  OrderConfirmationDeps deps_;
  std::int64_t generation_;
  PayWay payWay_;
  PlanOffer plan_;
  std::function<void(business::PayCheckout)> placed_;
  async::StateCell<std::string> code_;
  AuthBusyFlag busy_;
  async::StateCell<bool> accepted_{false};
  async::StateCell<std::string> priceLabel_;
  bool open_ = true;
};

}  // namespace korvix::screens
