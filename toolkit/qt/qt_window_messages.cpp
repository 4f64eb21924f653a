#include "toolkit/qt/qt_window_messages.h"

#include <QCoreApplication>
#include <QPointer>
#include <map>
#include <mutex>

namespace korvix::toolkit {

QEvent::Type WindowMessageEvent::Type() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// Windows that may receive posts. An entry exists exactly while its object is alive: it is
// removed, under the lock, from the object's destroyed signal, so a post made under the lock
// never reaches a destroyed object (events still queued for it are discarded by Qt).
struct QtWindowMessages::Table {
  std::mutex mu;
  std::map<WindowHandle, QPointer<QObject>> windows;
};

namespace {

class MessageFilter : public QObject {
 public:
  MessageFilter(QObject* window, WindowProcDelegate handler)
      : QObject(window), handler_(std::move(handler)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != WindowMessageEvent::Type() || !handler_) return false;
    auto* m = static_cast<WindowMessageEvent*>(event);
    // Handled messages stop here; the rest go on to the window's own event handling.
    return handler_(watched, m->message(), 0, 0).has_value();
  }

 private:
  WindowProcDelegate handler_;
};

}  // namespace

QtWindowMessages::QtWindowMessages() : table_(std::make_shared<Table>()) {}
QtWindowMessages::~QtWindowMessages() = default;

void QtWindowMessages::AttachWindow(QObject* window, WindowProcDelegate handler) {
  window->installEventFilter(new MessageFilter(window, std::move(handler)));
  {
    std::lock_guard<std::mutex> lock(table_->mu);
    table_->windows[window] = window;
  }
  std::weak_ptr<Table> weak = table_;
  QObject::connect(window, &QObject::destroyed, [weak, window] {
    if (auto t = weak.lock()) {
      std::lock_guard<std::mutex> lock(t->mu);
      t->windows.erase(window);
    }
  });
}

WindowHandle QtWindowMessages::RootOf(WindowHandle view) {
  auto* o = static_cast<QObject*>(view);
  if (!o) return nullptr;
  while (o->parent()) o = o->parent();
  return o;
}

bool QtWindowMessages::IsWindowAlive(WindowHandle window) {
  std::lock_guard<std::mutex> lock(table_->mu);
  return table_->windows.count(window) != 0;
}

bool QtWindowMessages::PostWakeUp(WindowHandle window, uint32_t message) {
  std::lock_guard<std::mutex> lock(table_->mu);
  auto it = table_->windows.find(window);
  if (it == table_->windows.end() || QCoreApplication::instance() == nullptr) return false;
  QCoreApplication::postEvent(static_cast<QObject*>(window), new WindowMessageEvent(message));
  return true;
}

}  // namespace korvix::toolkit
