// The plans of the premium sheet: the newest load's list, what is selected in it, and whether
// the sheet may start a checkout with that selection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"

namespace korvix::screens {

using business::PayWay;
using business::PlanOffer;

// The price a plan shows before any discount: its price text, else its formatted price.
std::string basePriceLabel(const PlanOffer& plan);

class PremiumCatalog {
 public:
  using Fetch = std::function<async::Task<std::vector<PlanOffer>>()>;

  PremiumCatalog() : s_(std::make_shared<State>()) {}
  ~PremiumCatalog() { dispose(); }
  PremiumCatalog(const PremiumCatalog&) = delete;
  PremiumCatalog& operator=(const PremiumCatalog&) = delete;

  bool disposed() const { return s_->disposed; }
  bool loading() const { return s_->loading; }
  bool failed() const { return s_->failed; }
  std::uint64_t loadSerial() const { return s_->serial; }
  const std::vector<PlanOffer>& plans() const { return s_->plans; }
  const std::optional<PlanOffer>& selectedPlan() const { return s_->plan; }
  const std::optional<PayWay>& selectedPayWay() const { return s_->payWay; }
  // Changes by one after every change of the catalog.
  async::StateCell<std::uint64_t>& revision() { return s_->revision; }

  // Only the newest load's answer counts; an older one, or one that comes after disposal, is
  // dropped. A failed load keeps the plans and the selection of the one before.
  async::Task<void> load(Fetch fetch);
  // Selects the plan and its first pay way (none when it has none).
  void selectPlan(const PlanOffer& plan);
  // Selecting the pay way that is already selected changes nothing.
  void selectPayWay(const PayWay& payWay);
  void dispose();

 private:
  struct State {
    bool disposed = false;
    std::uint64_t serial = 0;
    bool loading = true;
    bool failed = false;
    std::vector<PlanOffer> plans;
    std::optional<PlanOffer> plan;
    std::optional<PayWay> payWay;
    async::StateCell<std::uint64_t> revision{0};
    void notify() { revision.set(revision.value() + 1); }
  };
  static async::Task<void> run(std::shared_ptr<State> s, Fetch fetch);

  std::shared_ptr<State> s_;
};

// The sheet's "Pay": usable while no checkout runs, the plans are not loading and a pay way
// with a real key is selected.
bool premiumPayEnabled(const PremiumCatalog& catalog, bool busy);

}  // namespace korvix::screens
