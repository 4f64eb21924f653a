/*
 * Builds the view models of the premium sheet, the order confirmation and the payment records,
 * shows each through the dialog host and turns the QVariant it closed with into a typed result.
 * The premium sheet gets a callback that opens the order confirmation on the same host, so the
 * second dialog runs while the first is still awaited. Each function suspends until its own dialog
 * has closed.
 */
#include "app/screens/premium/premium_entry.h"

#include <memory>
#include <utility>

#include "app/screens/premium/order_confirmation_vm.h"
#include "app/screens/premium/payment_records_vm.h"
#include "app/screens/premium/premium_sheet_vm.h"

namespace korvix::screens {

async::Task<std::optional<bool>> showPremiumSheet(PremiumStoreDeps deps, DialogHostVm& host) {
  OrderConfirmationDeps orderDeps{.toasts = deps.toasts,
                                  .verifyCoupon = deps.verifyCoupon,
                                  .pay = deps.pay,
                                  .texts = deps.texts};
  // The callback keeps this plain pointer, so the host has to outlive the sheet that holds the
  // callback.
  DialogHostVm* hostRef = &host;
  PremiumSheetDeps sheetDeps{
      .toasts = deps.toasts,
      .credentialGeneration = deps.credentialGeneration,
      .fetchPlans = deps.fetchPlans,
      .confirmOrder =
          [orderDeps, hostRef](std::int64_t generation, PayWay payWay, PlanOffer plan) {
            // orderDeps is copied for each call, since one sheet can open the confirmation more
            // than once.
            return showOrderConfirmationDialog(orderDeps, *hostRef, generation, std::move(payWay),
                                               std::move(plan));
          },
      .presentPayAndAwait = deps.presentPayAndAwait,
      .texts = deps.texts};
  // A modal bottom sheet: a tap on the barrier or the escape key dismisses it.
  DialogHostVm::Options options;
  options.barrierDismissible = true;
  async::Task<QVariant> shown =
      host.show(kPremiumSheetQml, std::make_unique<PremiumSheetVm>(std::move(sheetDeps)), options);
  const QVariant closed = co_await shown;
  // An invalid QVariant is a close without a value; toBool() alone would make it look like false.
  if (!closed.isValid()) co_return std::nullopt;
  co_return closed.toBool();
}

async::Task<std::optional<business::PayCheckout>> showOrderConfirmationDialog(
    OrderConfirmationDeps deps, DialogHostVm& host, std::int64_t generation, PayWay payWay,
    PlanOffer plan) {
  // Only its own close control closes it, and not while a check or an order runs.
  DialogHostVm::Options options;
  options.escapeCloses = false;
  async::Task<QVariant> shown =
      host.show(kOrderConfirmationQml,
                std::make_unique<OrderConfirmationVm>(std::move(deps), generation,
                                                      std::move(payWay), std::move(plan)),
                options);
  const QVariant closed = co_await shown;
  // A close without a checkout does not convert and becomes none.
  if (!closed.canConvert<business::PayCheckout>()) co_return std::nullopt;
  co_return closed.value<business::PayCheckout>();
}

async::Task<void> showPaymentRecordsDialog(PaymentRecordsDeps deps, DialogHostVm& host) {
  async::Task<QVariant> shown =
      host.show(kPaymentRecordsQml, std::make_unique<PaymentRecordsVm>(std::move(deps)), {});
  co_await shown;
}

}  // namespace korvix::screens
