/*
 * Runs a purchase from the sheet: checkout() lets one run at a time, and pay() asks for an order,
 * presents its payment, then shows a hint or calls closeWith. The coroutines hold only a weak
 * pointer across their waits, so a pending dialog does not keep the sheet alive. After each wait
 * they lock it again and go on only while the sheet is mounted.
 */
#include "app/screens/premium/premium_sheet.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "app/screens/auth/form_kit.h"
#include "app/shell/gen/translations.h"

namespace korvix::screens {

std::shared_ptr<PremiumSheet> PremiumSheet::create(PremiumSheetDeps deps,
                                                   std::function<void(bool)> closeWith) {
  return std::shared_ptr<PremiumSheet>(new PremiumSheet(std::move(deps), std::move(closeWith)));
}

PremiumSheet::PremiumSheet(PremiumSheetDeps deps, std::function<void(bool)> closeWith)
    : deps_(std::move(deps)), closeWith_(std::move(closeWith)) {
  generation_ = deps_.credentialGeneration();
}

PremiumSheet::~PremiumSheet() { catalog_.dispose(); }

void PremiumSheet::unmount() {
  mounted_ = false;
  catalog_.dispose();
}

async::Task<void> PremiumSheet::load() {
  if (!mounted_) return async::Task<void>::completed();
  // The function and the generation are copied into the load, which then needs no pointer back to
  // the sheet.
  auto fetch = deps_.fetchPlans;
  const std::int64_t generation = generation_;
  return catalog_.load([fetch, generation]() { return fetch(generation); });
}

async::Task<void> PremiumSheet::checkout() { return runCheckout(weak_from_this()); }

async::Task<void> PremiumSheet::runCheckout(std::weak_ptr<PremiumSheet> weak) {
  auto self = weak.lock();
  if (!self || !self->mounted_ || self->busy_.value()) co_return;
  self->busy_.set(true);
  self.reset();
  async::Task<void> paying = pay(weak);
  // outcomeOf holds an error as a value, so busy_ is cleared before rethrow() passes the error to
  // the caller.
  const async::Outcome<void> paid = co_await async::outcomeOf(std::move(paying));
  self = weak.lock();
  if (self && self->mounted_) self->busy_.set(false);
  paid.rethrow();
}

async::Task<void> PremiumSheet::pay(std::weak_ptr<PremiumSheet> weak) {
  auto self = weak.lock();
  const PremiumCatalog& catalog = self->catalog_;
  if (!catalog.selectedPlan() || !catalog.selectedPayWay() || catalog.selectedPayWay()->key == 0) {
    showAuthError(self->deps_.toasts, self->deps_.texts().noData());
    co_return;
  }
  async::Task<std::optional<business::PayCheckout>> confirming = self->deps_.confirmOrder(
      self->generation_, *catalog.selectedPayWay(), *catalog.selectedPlan());
  self.reset();
  std::optional<business::PayCheckout> checkout = co_await confirming;
  self = weak.lock();
  if (!checkout || !self || !self->mounted_) co_return;

  async::Task<PayAwaitOutcome> paying =
      self->deps_.presentPayAndAwait(self->generation_, checkout->orderNo, checkout->payUrl);
  self.reset();
  const PayAwaitOutcome outcome = co_await paying;
  self = weak.lock();
  if (!self || !self->mounted_) co_return;
  // A hint means the sheet stays open, as for abandoned and deferred. Without one it closes: paid
  // gives true, while unpaidDismissed and queryFailed give false.
  if (std::optional<CustomToast> hint = stayOpenHint(outcome, self->deps_.texts())) {
    self->deps_.toasts.show(std::move(*hint));
    co_return;
  }
  if (self->closeWith_) self->closeWith_(outcome == PayAwaitOutcome::paid);
}

}  // namespace korvix::screens
