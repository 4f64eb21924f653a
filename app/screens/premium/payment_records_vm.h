// The payment records dialog's view model: the page state through the shared paged body, the
// rows with their status lines for QML, and "Pay" on a pending record. Hosted by the dialog
// host; it closes with none.
#pragma once

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/async/state_cell.h"
#include "app/screens/premium/payment_records.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/widgets_vm.h"

namespace korvix::screens {

// The colour a status is drawn in, as "#RRGGBB".
QString recordToneColour(RecordTone tone);

class PaymentRecordsVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(korvix::screens::PagedBodyVm* body READ body CONSTANT)
  // Each {"orderCode", "amount", "status", "statusColour", "time", "payWay", "payable",
  // "paying"}.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  // Some record's payment is being started: every "Pay" is disabled.
  Q_PROPERTY(bool paying READ paying NOTIFY changed)
 public:
  explicit PaymentRecordsVm(PaymentRecordsDeps deps, QObject* parent = nullptr);
  ~PaymentRecordsVm() override;

  PaymentRecords& records() { return *records_; }
  PagedBodyVm* body() { return &body_; }
  QVariantList rows() const;
  bool paying() const { return records_->payingOrderCode().value().has_value(); }

  // After the dialog's first frame.
  Q_INVOKABLE void start();
  Q_INVOKABLE void pay(const QString& orderCode);

 signals:
  void changed();

 private:
  std::shared_ptr<PaymentRecords> records_;
  std::function<const l10n::Translations&()> textsOf_;
  PagedBodyVm body_;
  async::Subscription bodyWatch_;
  async::Subscription rowsWatch_;
  async::Subscription payingWatch_;
  bool started_ = false;
};

}  // namespace korvix::screens
