// The premium sheet's logic: the plans it loads for the identity that opened it, and its "Pay",
// which confirms the order in a dialog, runs the payment and closes the sheet or keeps it open
// by how the payment ended. Qt-free; the view model adapts it for QML. Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/premium/pay_outcome.h"
#include "app/screens/premium/premium_catalog.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::l10n {
class Translations;
}

namespace korvix::screens {

struct PremiumSheetDeps {
  ToastQueue& toasts;
  // The credential generation of the session now; the sheet reads it once, when it is made.
  std::function<std::int64_t()> credentialGeneration;
  std::function<async::Task<std::vector<PlanOffer>>(std::int64_t generation)> fetchPlans;
  // The order confirmation dialog: the checkout of the order placed there, or none.
  std::function<async::Task<std::optional<business::PayCheckout>>(std::int64_t generation, PayWay,
                                                                  PlanOffer)>
      confirmOrder;
  PresentPayAndAwait presentPayAndAwait;
  std::function<const l10n::Translations&()> texts;
};

class PremiumSheet : public std::enable_shared_from_this<PremiumSheet> {
 public:
  // `closeWith` closes the sheet once a payment has ended for good: true when it was paid.
  static std::shared_ptr<PremiumSheet> create(PremiumSheetDeps deps,
                                              std::function<void(bool paid)> closeWith);
  ~PremiumSheet();

  std::int64_t credentialGeneration() const { return generation_; }
  PremiumCatalog& catalog() { return catalog_; }
  const PremiumCatalog& catalog() const { return catalog_; }
  // Set from the tap on "Pay" to the end of the payment.
  async::StateCell<bool>& busy() { return busy_; }
  bool payEnabled() const { return premiumPayEnabled(catalog_, busy_.value()); }

  // The plans for the sheet's generation: after the first frame, and the refresh after a failure.
  async::Task<void> load();
  // "Pay". A second tap while one runs does nothing.
  async::Task<void> checkout();

  // The sheet left the screen: nothing touches it any more and a load in flight is dropped.
  void unmount();
  bool mounted() const { return mounted_; }

 private:
  PremiumSheet(PremiumSheetDeps deps, std::function<void(bool)> closeWith);
  static async::Task<void> runCheckout(std::weak_ptr<PremiumSheet> weak);
  static async::Task<void> pay(std::weak_ptr<PremiumSheet> weak);

  PremiumSheetDeps deps_;
  std::function<void(bool)> closeWith_;
  std::int64_t generation_ = 0;
  PremiumCatalog catalog_;
  async::StateCell<bool> busy_{false};
  bool mounted_ = true;
};

}  // namespace korvix::screens
