/*
 * Adapts the sheet's logic for QML: the catalog becomes lists of maps, and taps are passed on to
 * PremiumSheet. Catalog revisions and busy changes both come out as the one changed() signal,
 * which the properties share. A tapped plan or pay way arrives as a key and is looked up in the
 * current catalog. The sheet is unmounted when the dialog is no longer open, or at the latest in
 * the destructor.
 */
#include "app/screens/premium/premium_sheet_vm.h"

#include <QVariantMap>

#include "app/async/combinators.h"
#include "app/screens/payment/close_payment_route.h"

namespace korvix::screens {

PremiumSheetVm::PremiumSheetVm(PremiumSheetDeps deps, QObject* parent) : DialogVm(parent) {
  // The callback captures this. A payment that ends after unmount() does not reach it, because
  // pay() checks the mounted flag first.
  sheet_ = PremiumSheet::create(
      std::move(deps), [this](bool paid) { closePaymentRoute(this, QVariant::fromValue(paid)); });
  catalogWatch_ = sheet_->catalog().revision().subscribe([this](const auto&) { emit changed(); });
  busyWatch_ = sheet_->busy().subscribe([this](const bool&) { emit changed(); });
  connect(this, &DialogVm::openChanged, this, [this]() {
    if (!isOpen()) sheet_->unmount();
  });
}

PremiumSheetVm::~PremiumSheetVm() {
  // Both watchers emit on this object, so they are cancelled before it goes away.
  catalogWatch_.cancel();
  busyWatch_.cancel();
  sheet_->unmount();
}

QVariantList PremiumSheetVm::plans() const {
  QVariantList out;
  const PremiumCatalog& catalog = sheet_->catalog();
  const std::string selected = catalog.selectedPlan() ? catalog.selectedPlan()->key : "";
  for (const PlanOffer& p : catalog.plans()) {
    QVariantMap m;
    m["key"] = QString::fromStdString(p.key);
    m["title"] = QString::fromStdString(p.title);
    m["price"] = QString::fromStdString(basePriceLabel(p));
    m["saleTipTop"] = QString::fromStdString(p.saleTipTop);
    m["saleTipBottom"] = QString::fromStdString(p.saleTipBottom);
    // Without has_value(), a plan with an empty key would match the empty fallback while nothing
    // is selected.
    m["selected"] = catalog.selectedPlan().has_value() && p.key == selected;
    out.push_back(m);
  }
  return out;
}

QVariantList PremiumSheetVm::payWays() const {
  QVariantList out;
  const PremiumCatalog& catalog = sheet_->catalog();
  if (!catalog.selectedPlan()) return out;
  for (const PayWay& w : catalog.selectedPlan()->payWays) {
    QVariantMap m;
    m["key"] = static_cast<qint64>(w.key);
    m["title"] = QString::fromStdString(w.title);
    m["icon"] = QString::fromStdString(w.icon);
    m["selected"] = catalog.selectedPayWay().has_value() && catalog.selectedPayWay()->key == w.key;
    out.push_back(m);
  }
  return out;
}

QString PremiumSheetVm::desc() const {
  const PremiumCatalog& catalog = sheet_->catalog();
  return catalog.selectedPlan() ? QString::fromStdString(catalog.selectedPlan()->desc) : QString();
}

void PremiumSheetVm::start() {
  // A repeated start() loads nothing more; reload() has no such limit, and the catalog keeps only
  // the newest answer.
  if (started_ || !isOpen()) return;
  started_ = true;
  async::detach(sheet_->load(), nullptr);
}

void PremiumSheetVm::reload() {
  if (isOpen()) async::detach(sheet_->load(), nullptr);
}

void PremiumSheetVm::selectPlan(const QString& key) {
  const std::string k = key.toStdString();
  for (const PlanOffer& p : sheet_->catalog().plans()) {
    // A key that is not in the list falls through the loop and leaves the selection as it was.
    if (p.key == k) return sheet_->catalog().selectPlan(p);
  }
}

void PremiumSheetVm::selectPayWay(qint64 key) {
  const auto& plan = sheet_->catalog().selectedPlan();
  if (!plan) return;
  // Only the selected plan's pay ways are searched, so a key from another plan cannot be selected
  // unless this plan has it too.
  for (const PayWay& w : plan->payWays) {
    if (w.key == key) return sheet_->catalog().selectPayWay(w);
  }
}

void PremiumSheetVm::pay() {
  // A failure of the order dialog or of the payment has nobody left to tell: the sheet shows
  // "Pay" again and the payment screens report their own failures.
  async::detach(sheet_->checkout(), nullptr);
}

}  // namespace korvix::screens
