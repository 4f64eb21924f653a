// The shared widgets' view models: the toast host over the toast queue, the confirmation dialog
// whose answer comes back to C++ as a task, the anchored popup's placement and the paged body.
#pragma once

#include <QObject>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/screens/widgets/paged_query.h"
#include "app/screens/widgets/popup_placement.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::screens {

class ToastHostVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  // Oldest first; each {"id", "message", "kind": "info" | "error" | "success"}.
  Q_PROPERTY(QVariantList toasts READ toasts NOTIFY toastsChanged)
 public:
  explicit ToastHostVm(ToastQueue& queue, QObject* parent = nullptr);
  QVariantList toasts() const { return toasts_; }
  Q_INVOKABLE void close(qulonglong id);

 signals:
  void toastsChanged();

 private:
  void refresh(const std::vector<ShownToast>& shown);
  ToastQueue& queue_;
  QVariantList toasts_;
  async::Subscription sub_;
};

class ConfirmDialogVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
  // "#RRGGBB", or empty for the theme's text colour.
  Q_PROPERTY(QString titleColor READ titleColor NOTIFY changed)
 public:
  explicit ConfirmDialogVm(QObject* parent = nullptr) : QObject(parent) {}
  ~ConfirmDialogVm() override;

  // True only when the confirm button is pressed; every other way of closing answers false. A
  // second question while one is up closes the first with false.
  async::Task<bool> ask(QString title, QString message, QString confirmLabel,
                        QString titleColor = {});

  bool open() const { return promise_.has_value(); }
  QString title() const { return title_; }
  QString message() const { return message_; }
  QString confirmLabel() const { return confirmLabel_; }
  QString titleColor() const { return titleColor_; }
  // The dialog closed: through its confirm button (true) or otherwise (false).
  Q_INVOKABLE void finish(bool confirmed);

 signals:
  void changed();

 private:
  std::optional<async::Promise<bool>> promise_;
  QString title_, message_, confirmLabel_, titleColor_;
};

class PopupPlacer : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
 public:
  using QObject::QObject;
  // {"x", "y", "width", "height", "above", "originX", "originY"} in window coordinates.
  Q_INVOKABLE QVariantMap place(QRectF anchor, qreal contentWidth, qreal contentHeight,
                                qreal windowWidth, qreal windowHeight, qreal topInset = 0,
                                qreal bottomInset = 0, bool rightToLeft = false) const;
};

class PagedBodyVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QString bodyKind READ bodyKind NOTIFY changed)  // loading, error, empty, rows
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool barVisible READ barVisible NOTIFY changed)
  Q_PROPERTY(bool prevEnabled READ prevEnabled NOTIFY changed)
  Q_PROPERTY(bool nextEnabled READ nextEnabled NOTIFY changed)
 public:
  using QObject::QObject;
  // The query's view with the network hint that stands in for an empty failure text.
  void setView(const PagedView& view, const QString& networkErrorText);

  QString bodyKind() const;
  QString errorText() const { return errorText_; }
  bool barVisible() const { return view_.barVisible(); }
  bool prevEnabled() const { return view_.prevEnabled(); }
  bool nextEnabled() const { return view_.nextEnabled(); }
  Q_INVOKABLE void reload() { emit reloadRequested(); }
  Q_INVOKABLE void previous() {
    if (prevEnabled()) emit previousRequested();
  }
  Q_INVOKABLE void next() {
    if (nextEnabled()) emit nextRequested();
  }

 signals:
  void changed();
  void reloadRequested();
  void previousRequested();
  void nextRequested();

 private:
  PagedView view_;
  QString errorText_;
};

// Keeps the body's view model in step with a query; the subscription ends the binding.
template <class Row>
async::Subscription bindPagedBody(ShellPagedQuery<Row>& query, PagedBodyVm& vm,
                                  QString networkErrorText) {
  vm.setView(query.view(), networkErrorText);
  return query.revision().subscribe([&query, &vm, networkErrorText](const std::uint64_t&) {
    vm.setView(query.view(), networkErrorText);
  });
}

// Hands the body's reload, previous and next buttons to the list's loads. Each load runs detached
// while `context` lives; a failed one is already shown by the body, so nothing else is told.
void connectPagedButtons(PagedBodyVm& body, QObject* context,
                         std::function<async::Task<void>()> reload,
                         std::function<async::Task<void>()> previous,
                         std::function<async::Task<void>()> next);

// Runs the callback once the window has shown its next frame (and asks for one), on the window's
// loop after the frame, never inside the render step; never when the window goes first.
std::function<void(async::Callback)> afterNextFrameOf(QQuickWindow* window);

}  // namespace korvix::screens
