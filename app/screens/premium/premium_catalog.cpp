/*
 * Loads a plan list and keeps one plan and one pay way selected from it. The state sits behind a
 * shared pointer that a running load holds too, so a load may outlast its catalog. A load's
 * changes and a new selection are announced through notify(), which raises the revision for its
 * watchers.
 */
#include "app/screens/premium/premium_catalog.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"

namespace korvix::screens {

std::string basePriceLabel(const PlanOffer& plan) {
  return plan.priceStr.empty() ? plan.priceFormate : plan.priceStr;
}

namespace {
std::optional<PayWay> firstPayWay(const PlanOffer& plan) {
  if (plan.payWays.empty()) return std::nullopt;
  return plan.payWays.front();
}
}  // namespace

async::Task<void> PremiumCatalog::load(Fetch fetch) { return run(s_, std::move(fetch)); }

async::Task<void> PremiumCatalog::run(std::shared_ptr<State> s, Fetch fetch) {
  if (s->disposed) co_return;
  const std::uint64_t serial = ++s->serial;
  s->loading = true;
  s->failed = false;
  s->notify();
  async::Task<std::vector<PlanOffer>> fetching = fetch();
  async::Outcome<std::vector<PlanOffer>> plans = co_await async::outcomeOf(std::move(fetching));
  // With loads 1 and 2 running, load 1 finds serial 2 here and leaves, so loading stays set until
  // load 2 answers.
  if (s->disposed || s->serial != serial) co_return;
  s->loading = false;
  if (!plans) {
    s->failed = true;
    s->notify();
    co_return;
  }
  s->plans = std::move(plans).value();
  if (s->plans.empty()) {
    s->plan.reset();
    s->payWay.reset();
  } else {
    // The selection is a copy, and a successful load moves it back to the first plan, even after
    // the user chose another.
    s->plan = s->plans.front();
    s->payWay = firstPayWay(*s->plan);
  }
  s->notify();
}

void PremiumCatalog::selectPlan(const PlanOffer& plan) {
  s_->plan = plan;
  s_->payWay = firstPayWay(plan);
  s_->notify();
}

void PremiumCatalog::selectPayWay(const PayWay& payWay) {
  if (s_->payWay && s_->payWay->key == payWay.key) return;
  s_->payWay = payWay;
  s_->notify();
}

void PremiumCatalog::dispose() {
  if (s_->disposed) return;
  s_->disposed = true;
  ++s_->serial;
}

bool premiumPayEnabled(const PremiumCatalog& catalog, bool busy) {
  return !busy && !catalog.loading() && catalog.selectedPayWay() &&
         catalog.selectedPayWay()->key != 0;
}

}  // namespace korvix::screens
