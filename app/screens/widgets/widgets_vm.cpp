/*
 * Gives QML a form of the toast queue, the yes-or-no dialog, popup placement and paged lists that
 * it can bind to, and turns its clicks back into calls. State goes out as Qt values followed by a
 * change signal. Answers come back through a promise for the dialog and through detached tasks for
 * the page buttons.
 */
#include "app/screens/widgets/widgets_vm.h"

#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "app/async/combinators.h"

namespace korvix::screens {

namespace {
const char* kindName(AlertType k) {
  switch (k) {
    case AlertType::error:
      return "error";
    case AlertType::success:
      return "success";
    case AlertType::info:
      break;
  }
  return "info";
}
}  // namespace

ToastHostVm::ToastHostVm(ToastQueue& queue, QObject* parent) : QObject(parent), queue_(queue) {
  sub_ = queue_.shown().subscribe([this](const std::vector<ShownToast>& v) { refresh(v); });
  // The subscription reports only later changes, so toasts already on show are read once here.
  refresh(queue_.shown().value());
}

void ToastHostVm::refresh(const std::vector<ShownToast>& shown) {
  QVariantList list;
  for (const ShownToast& t : shown) {
    list.append(QVariantMap{{"id", QVariant::fromValue<qulonglong>(t.id)},
                            {"message", QString::fromStdString(t.message)},
                            {"kind", QString::fromLatin1(kindName(t.kind))}});
  }
  toasts_ = list;
  emit toastsChanged();
}

void ToastHostVm::close(qulonglong id) { queue_.close(id); }

ConfirmDialogVm::~ConfirmDialogVm() {
  if (promise_) promise_->setValue(false);
}

async::Task<bool> ConfirmDialogVm::ask(QString title, QString message, QString confirmLabel,
                                       QString titleColor) {
  // A question still open is answered false first, which releases whoever awaits it. exchange
  // empties promise_ before the answer is given.
  if (promise_) std::exchange(promise_, std::nullopt)->setValue(false);
  promise_.emplace();
  title_ = std::move(title);
  message_ = std::move(message);
  confirmLabel_ = std::move(confirmLabel);
  titleColor_ = std::move(titleColor);
  // Taken before the signal, because a handler that calls finish straight away would leave
  // promise_ empty.
  async::Task<bool> task = promise_->task();
  emit changed();
  return task;
}

void ConfirmDialogVm::finish(bool confirmed) {
  if (!promise_) return;
  // The promise is moved out and the change announced before the answer is given. Code that runs
  // on the answer may ask again, and its new promise must not be reset here.
  async::Promise<bool> p = std::move(*promise_);
  promise_.reset();
  emit changed();
  p.setValue(confirmed);
}

QVariantMap PopupPlacer::place(QRectF anchor, qreal contentWidth, qreal contentHeight,
                               qreal windowWidth, qreal windowHeight, qreal topInset,
                               qreal bottomInset, bool rightToLeft) const {
  PopupPlacementInput in;
  in.windowWidth = windowWidth;
  in.windowHeight = windowHeight;
  in.topInset = topInset;
  in.bottomInset = bottomInset;
  in.anchor = PopupRect{anchor.x(), anchor.y(), anchor.width(), anchor.height()};
  in.contentWidth = contentWidth;
  in.contentHeight = contentHeight;
  in.rightToLeft = rightToLeft;
  const PopupPlacement p = placePopup(in);
  return QVariantMap{{"x", p.box.x},           {"y", p.box.y},     {"width", p.box.width},
                     {"height", p.box.height}, {"above", p.above}, {"originX", p.originX},
                     {"originY", p.originY}};
}

void PagedBodyVm::setView(const PagedView& view, const QString& networkErrorText) {
  view_ = view;
  errorText_ = QString::fromStdString(pagedErrorText(view.error, networkErrorText.toStdString()));
  emit changed();
}

QString PagedBodyVm::bodyKind() const {
  switch (view_.bodyKind()) {
    case PagedBodyKind::loading:
      return "loading";
    case PagedBodyKind::error:
      return "error";
    case PagedBodyKind::empty:
      return "empty";
    case PagedBodyKind::rows:
      break;
  }
  return "rows";
}

std::function<void(async::Callback)> afterNextFrameOf(QQuickWindow* window) {
  QPointer<QQuickWindow> w(window);
  return [w](async::Callback cb) {
    // If the window is null or already destroyed, the callback is dropped without being run.
    if (!w || !cb) return;
    auto shared = std::make_shared<async::Callback>(std::move(cb));
    QObject::connect(
        w.data(), &QQuickWindow::frameSwapped, w.data(),
        [shared]() {
          // Emptied before the call, so the callback runs once at most.
          if (*shared) std::exchange(*shared, nullptr)();
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    // An idle window may swap no frame, so one is requested, after the connection that waits for
    // it is in place.
    w->update();
  };
}

void connectPagedButtons(PagedBodyVm& body, QObject* context,
                         std::function<async::Task<void>()> reload,
                         std::function<async::Task<void>()> previous,
                         std::function<async::Task<void>()> next) {
  const auto on = [&body, context](auto signal, std::function<async::Task<void>()> load) {
    // Tied to context: once it is destroyed the buttons no longer start loads, so whatever the
    // loaders point to has to live at least as long.
    QObject::connect(&body, signal, context, [load = std::move(load)] {
      // The click does not wait for the load, and an exception that leaves the task ends in this
      // empty handler.
      async::detach(load(), [](std::exception_ptr) {});
    });
  };
  on(&PagedBodyVm::reloadRequested, std::move(reload));
  on(&PagedBodyVm::previousRequested, std::move(previous));
  on(&PagedBodyVm::nextRequested, std::move(next));
}

}  // namespace korvix::screens
