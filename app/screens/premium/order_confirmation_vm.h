// The order confirmation dialog's view model. Hosted by the dialog host; it closes with the
// placed order's checkout (a QVariant holding business::PayCheckout), or with none.
#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/async/state_cell.h"
#include "app/screens/auth/qml/form_kit_vm.h"
#include "app/screens/premium/order_confirmation.h"
#include "app/screens/widgets/dialog_host.h"

namespace korvix::screens {

class OrderConfirmationVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QString planTitle READ planTitle CONSTANT)
  Q_PROPERTY(QString payWayTitle READ payWayTitle CONSTANT)
  Q_PROPERTY(QString priceLabel READ priceLabel NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool accepted READ accepted NOTIFY changed)
  Q_PROPERTY(bool inputEnabled READ inputEnabled NOTIFY changed)
  Q_PROPERTY(int codeLength READ codeLength CONSTANT)
  // The busy flag as the form kit's main button reads it.
  Q_PROPERTY(korvix::screens::BusyFlagVm* busyFlag READ busyFlag CONSTANT)
 public:
  OrderConfirmationVm(OrderConfirmationDeps deps, std::int64_t generation, PayWay payWay,
                      PlanOffer plan, QObject* parent = nullptr);
  ~OrderConfirmationVm() override;

  OrderConfirmation& dialog() { return *dialog_; }
  QString planTitle() const { return QString::fromStdString(dialog_->plan().title); }
  QString payWayTitle() const { return QString::fromStdString(dialog_->payWay().title); }
  QString priceLabel() const { return QString::fromStdString(dialog_->priceLabel().value()); }
  QString code() const { return QString::fromStdString(dialog_->code().value()); }
  bool busy() const { return dialog_->busy().busy(); }
  bool accepted() const { return dialog_->accepted().value(); }
  bool inputEnabled() const { return dialog_->inputEnabled(); }
  int codeLength() const { return static_cast<int>(kDiscountCodeLength); }
  BusyFlagVm* busyFlag() { return &busyFlag_; }

  // The code input's text changed.
  Q_INVOKABLE void edit(const QString& text);
  Q_INVOKABLE void clearCoupon();
  Q_INVOKABLE void pay();
  // The close control: does nothing while a check or an order runs.
  Q_INVOKABLE void requestClose();

 signals:
  void changed();

 private:
  std::shared_ptr<OrderConfirmation> dialog_;
  BusyFlagVm busyFlag_;
  std::vector<async::Subscription> watches_;
};

}  // namespace korvix::screens

Q_DECLARE_METATYPE(korvix::business::PayCheckout)
