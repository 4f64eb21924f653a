/*
 * Adapts the order confirmation dialog to QML: changes of its state cells all surface as one
 * changed() signal, and a placed order closes the route with the checkout as its result. The
 * dialog is unmounted when the route closes and again on destruction, so late answers are dropped.
 */
#include "app/screens/premium/order_confirmation_vm.h"

#include "app/async/combinators.h"
#include "app/screens/payment/close_payment_route.h"

namespace korvix::screens {

namespace {
// The callback keeps a plain pointer to the view model, so it must not run after that is gone; the
// unmount in the destructor sees to it.
std::shared_ptr<OrderConfirmation> makeDialog(OrderConfirmationDeps deps, std::int64_t generation,
                                              PayWay payWay, PlanOffer plan,
                                              OrderConfirmationVm* vm) {
  return OrderConfirmation::create(std::move(deps), generation, std::move(payWay), std::move(plan),
                                   [vm](business::PayCheckout checkout) {
                                     closePaymentRoute(vm,
                                                       QVariant::fromValue(std::move(checkout)));
                                   });
}
}  // namespace

// dialog_ must stay declared before busyFlag_, which is built from the dialog's busy state.
OrderConfirmationVm::OrderConfirmationVm(OrderConfirmationDeps deps, std::int64_t generation,
                                         PayWay payWay, PlanOffer plan, QObject* parent)
    : DialogVm(parent),
      dialog_(makeDialog(std::move(deps), generation, std::move(payWay), std::move(plan), this)),
      busyFlag_(dialog_->busy()) {
  auto notify = [this](const auto&) { emit changed(); };
  watches_.push_back(dialog_->code().subscribe(notify));
  watches_.push_back(dialog_->busy().subscribe(notify));
  watches_.push_back(dialog_->accepted().subscribe(notify));
  watches_.push_back(dialog_->priceLabel().subscribe(notify));
  connect(this, &DialogVm::openChanged, this, [this]() {
    if (!isOpen()) dialog_->unmount();
  });
}

OrderConfirmationVm::~OrderConfirmationVm() {
  // Subscriptions go first, so nothing unmount() changes can emit from an object being destroyed.
  watches_.clear();
  dialog_->unmount();
}

void OrderConfirmationVm::edit(const QString& text) { dialog_->edit(text.toStdString()); }

void OrderConfirmationVm::clearCoupon() { dialog_->clearCoupon(); }

// Nobody waits for this task: success arrives through the callback, failure as a toast.
void OrderConfirmationVm::pay() { async::detach(dialog_->pay(), nullptr); }

void OrderConfirmationVm::requestClose() {
  if (dialog_->canClose()) closePaymentRoute(this);
}

}  // namespace korvix::screens
