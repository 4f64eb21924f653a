/*
 * Ties the notice host's life to a QML item and feeds it Qt's application state and window frames.
 * Attaching builds a new host from a copy of the stored dependencies, so the item can detach and
 * attach again.
 */
#include "app/screens/payment/qml/payment_notice_host_vm.h"

#include <QGuiApplication>
#include <utility>

namespace korvix::screens {

namespace {

AppLifecycleState lifecycleOf(Qt::ApplicationState s) {
  switch (s) {
    case Qt::ApplicationActive:
      return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
      return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
      return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
      return AppLifecycleState::paused;
  }
  // Reached only by a value outside the listed states.
  return AppLifecycleState::inactive;
}

}  // namespace

PaymentNoticeHostVm::PaymentNoticeHostVm(PaymentNoticeHostDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

PaymentNoticeHostVm::~PaymentNoticeHostVm() { detach(); }

void PaymentNoticeHostVm::attach(QQuickItem* item) {
  // A second attach is ignored, item included; detach first to change the item.
  if (host_) return;
  item_ = item;
  PaymentNoticeHostDeps d = deps_;
  if (!d.afterNextFrame) {
    // The host may keep this callback, so it must not reach a deleted view model.
    QPointer<PaymentNoticeHostVm> self(this);
    d.afterNextFrame = [self](async::Callback cb) {
      if (self) self->afterNextFrame(std::move(cb));
    };
  }
  host_ = PaymentNoticeHost::create(std::move(d));
  appState_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                      [this](Qt::ApplicationState s) {
                        if (host_) host_->onLifecycleChanged(lifecycleOf(s));
                      });
  emit mountedChanged();
}

void PaymentNoticeHostVm::detach() {
  if (!host_) return;
  disconnect(appState_);
  host_->unmount();
  host_.reset();
  emit mountedChanged();
}

void PaymentNoticeHostVm::afterNextFrame(async::Callback cb) {
  QQuickItem* item = item_.data();
  if (!item) return;
  // Shared by the connection's functor, and emptied by the exchange before the call, so the
  // callback runs at most once.
  auto shared = std::make_shared<async::Callback>(std::move(cb));
  QQuickWindow* w = item->window();
  if (!w) {
    // Not in a window yet (the item is still being placed): the frame is that window's first.
    connect(
        item, &QQuickItem::windowChanged, this,
        [this, shared](QQuickWindow*) {
          if (*shared) afterNextFrame(std::exchange(*shared, nullptr));
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    return;
  }
  // Queued, so the showing runs on the loop after the frame, not inside the render step.
  connect(
      w, &QQuickWindow::frameSwapped, this,
      [shared]() {
        if (*shared) std::exchange(*shared, nullptr)();
      },
      static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
  // Asks for a frame, since an idle scene draws none and frameSwapped would not come.
  w->update();
}

}  // namespace korvix::screens
