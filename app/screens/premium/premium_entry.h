// How the rest of the app opens the store's screens: the premium sheet (from the home page) and
// the payment records (from the drawer), each shown through the dialog host above every screen.
#pragma once

#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/premium/order_confirmation.h"
#include "app/screens/premium/pay_outcome.h"
#include "app/screens/premium/payment_records.h"
#include "app/screens/premium/premium_sheet.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::screens {

inline const QUrl kPremiumSheetQml{QStringLiteral("qrc:/Korvix/Premium/PremiumSheet.qml")};
inline const QUrl kOrderConfirmationQml{
    QStringLiteral("qrc:/Korvix/Premium/OrderConfirmationDialog.qml")};
inline const QUrl kPaymentRecordsQml{
    QStringLiteral("qrc:/Korvix/Premium/PaymentRecordsDialog.qml")};

// What the premium sheet and its order dialog need: the plans repository's three calls, the
// session's credential generation, the pay flow, the toasts and the texts.
struct PremiumStoreDeps {
  ToastQueue& toasts;
  std::function<std::int64_t()> credentialGeneration;
  std::function<async::Task<std::vector<PlanOffer>>(std::int64_t generation)> fetchPlans;
  std::function<async::Task<business::CouponPrice>(std::string planKey, std::string payWayKey,
                                                   std::string code, std::int64_t generation)>
      verifyCoupon;
  std::function<async::Task<business::PayCheckout>(std::string planKey, std::string payWayKey,
                                                   std::optional<std::string> code,
                                                   std::int64_t generation)>
      pay;
  PresentPayAndAwait presentPayAndAwait;
  std::function<const l10n::Translations&()> texts;
};

// Opens the premium sheet. True when it closed itself after a paid order, false after another
// final outcome of a payment, none when the user dismissed it.
async::Task<std::optional<bool>> showPremiumSheet(PremiumStoreDeps deps, DialogHostVm& host);

// Opens the order confirmation above the sheet: the checkout of the placed order, or none.
async::Task<std::optional<business::PayCheckout>> showOrderConfirmationDialog(
    OrderConfirmationDeps deps, DialogHostVm& host, std::int64_t generation, PayWay payWay,
    PlanOffer plan);

// Opens the payment records; completes when the dialog has closed.
async::Task<void> showPaymentRecordsDialog(PaymentRecordsDeps deps, DialogHostVm& host);

}  // namespace korvix::screens
