// The payment notice host in the root window: the Qt side of PaymentNoticeHost. The QML item
// "payment_notice_host" attaches itself when it is created (which mounts the host and gives it
// the window whose frames it waits for) and detaches when it goes; the application's state
// becomes the host's lifecycle (active is resumed).
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/screens/payment/payment_notice_host.h"

namespace korvix::screens {

class PaymentNoticeHostVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool mounted READ mounted NOTIFY mountedChanged)
 public:
  // `deps.afterNextFrame` may stay empty: the host then waits for the next frame of the window
  // its item sits in.
  explicit PaymentNoticeHostVm(PaymentNoticeHostDeps deps, QObject* parent = nullptr);
  ~PaymentNoticeHostVm() override;

  Q_INVOKABLE void attach(QQuickItem* item);
  Q_INVOKABLE void detach();
  bool mounted() const { return host_ && host_->mounted(); }

 signals:
  void mountedChanged();

 private:
  void afterNextFrame(async::Callback cb);

  PaymentNoticeHostDeps deps_;
  std::shared_ptr<PaymentNoticeHost> host_;
  QPointer<QQuickItem> item_;
  QMetaObject::Connection appState_;
};

}  // namespace korvix::screens
