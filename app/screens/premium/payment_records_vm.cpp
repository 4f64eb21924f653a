/*
 * Presents the payment records dialog to QML as a list of plain maps, rebuilt when read, with
 * changed() sent when the rows or the record being paid change. The paging buttons and pay() start
 * tasks on the dialog, whose results come back through its state. Closing the route or destroying
 * this object unmounts the dialog.
 */
#include "app/screens/premium/payment_records_vm.h"

#include <QVariantMap>

#include "app/async/combinators.h"
#include "app/screens/payment/close_payment_route.h"
#include "app/shell/gen/translations.h"

namespace korvix::screens {

QString recordToneColour(RecordTone tone) {
  switch (tone) {
    case RecordTone::payable:
      return QStringLiteral("#34C759");
    case RecordTone::finished:
      return QStringLiteral("#9E9E9E");
    case RecordTone::waiting:
      return QStringLiteral("#00C4D1");
    case RecordTone::failed:
      return QStringLiteral("#F44336");
    case RecordTone::other:
      break;
  }
  // Reached for the tone of an unknown status, which gets the accent colour.
  return QStringLiteral("#7864F6");
}

// The texts are copied from deps in the initialiser list, before the body moves deps into the
// dialog.
PaymentRecordsVm::PaymentRecordsVm(PaymentRecordsDeps deps, QObject* parent)
    : DialogVm(parent), textsOf_(deps.texts) {
  records_ = PaymentRecords::create(std::move(deps), [this]() { closePaymentRoute(this); });
  // The network text is read once here, so the body keeps the wording of that moment.
  bodyWatch_ =
      bindPagedBody(records_->query(), body_, QString::fromStdString(textsOf_().networkError()));
  rowsWatch_ = records_->query().revision().subscribe([this](const auto&) { emit changed(); });
  payingWatch_ = records_->payingOrderCode().subscribe([this](const auto&) { emit changed(); });
  connectPagedButtons(
      body_, this, [this] { return records_->load(); }, [this] { return records_->prev(); },
      [this] { return records_->next(); });
  connect(this, &DialogVm::openChanged, this, [this]() {
    if (!isOpen()) records_->unmount();
  });
}

PaymentRecordsVm::~PaymentRecordsVm() {
  // The watches end before the unmount, so nothing it changes can call back into a half-destroyed
  // object.
  bodyWatch_.cancel();
  rowsWatch_.cancel();
  payingWatch_.cancel();
  records_->unmount();
}

QVariantList PaymentRecordsVm::rows() const {
  QVariantList out;
  const l10n::Translations& texts = textsOf_();
  const std::optional<std::string>& paying = records_->payingOrderCode().value();
  for (const PaymentRecord& r : records_->query().rows()) {
    const RecordStatus status = paymentRecordStatus(r, texts);
    QVariantMap m;
    m["orderCode"] = QString::fromStdString(r.orderCode);
    m["amount"] = QString::fromStdString(r.amount);
    m["status"] = QString::fromStdString(status.label);
    m["statusColour"] = recordToneColour(status.tone);
    m["time"] = QString::fromStdString(r.time);
    m["payWay"] = QString::fromStdString(r.payWay);
    m["payable"] = status.payable;
    // Marks the row whose order code is being paid; with no payment running, no row is marked.
    m["paying"] = paying.has_value() && *paying == r.orderCode;
    out.push_back(m);
  }
  return out;
}

void PaymentRecordsVm::start() {
  // The first load starts once at most, and a call before the dialog is open does not use up that
  // chance.
  if (started_ || !isOpen()) return;
  started_ = true;
  async::detach(records_->load(), nullptr);
}

void PaymentRecordsVm::pay(const QString& orderCode) {
  const std::string code = orderCode.toStdString();
  for (const PaymentRecord& r : records_->query().rows()) {
    // The status is checked again here, so a code that is unknown or no longer payable does
    // nothing. continuePay() takes the record by value, so a reload that replaces the rows leaves
    // the payment untouched.
    if (r.orderCode == code && paymentRecordStatus(r, textsOf_()).payable) {
      async::detach(records_->continuePay(r), nullptr);
      return;
    }
  }
}

}  // namespace korvix::screens
