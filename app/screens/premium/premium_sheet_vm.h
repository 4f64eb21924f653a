// The premium sheet's view model: the catalog as lists for QML, the "Pay" state and the sheet's
// actions. Hosted by the dialog host; it closes with true or false after a payment that ended
// for good, and with none when the user dismisses it.
#pragma once

#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/async/state_cell.h"
#include "app/screens/premium/premium_sheet.h"
#include "app/screens/widgets/dialog_host.h"

namespace korvix::screens {

class PremiumSheetVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  // Each {"key", "title", "price", "saleTipTop", "saleTipBottom", "selected"}, in service order.
  Q_PROPERTY(QVariantList plans READ plans NOTIFY changed)
  // The selected plan's pay ways: each {"key", "title", "icon", "selected"}.
  Q_PROPERTY(QVariantList payWays READ payWays NOTIFY changed)
  Q_PROPERTY(QString desc READ desc NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool payEnabled READ payEnabled NOTIFY changed)
 public:
  explicit PremiumSheetVm(PremiumSheetDeps deps, QObject* parent = nullptr);
  ~PremiumSheetVm() override;

  PremiumSheet& sheet() { return *sheet_; }
  bool loading() const { return sheet_->catalog().loading(); }
  bool failed() const { return sheet_->catalog().failed(); }
  QVariantList plans() const;
  QVariantList payWays() const;
  QString desc() const;
  bool busy() const { return sheet_->busy().value(); }
  bool payEnabled() const { return sheet_->payEnabled(); }

  // After the sheet's first frame.
  Q_INVOKABLE void start();
  // "Network error, please click refresh".
  Q_INVOKABLE void reload();
  Q_INVOKABLE void selectPlan(const QString& key);
  Q_INVOKABLE void selectPayWay(qint64 key);
  Q_INVOKABLE void pay();

 signals:
  void changed();

 private:
  std::shared_ptr<PremiumSheet> sheet_;
  async::Subscription catalogWatch_;
  async::Subscription busyWatch_;
  bool started_ = false;
};

}  // namespace korvix::screens
