// Window messages for the Qt host on Linux: a window is a QObject registered here. A posted
// message becomes an event posted to that object; an event filter on it offers the event to the
// host's handler (the view controller's delegates) before the object's own event handling.
#pragma once

#include <QEvent>
#include <QObject>
#include <memory>

#include "toolkit/window_messages.h"

namespace korvix::toolkit {

class WindowMessageEvent : public QEvent {
 public:
  explicit WindowMessageEvent(uint32_t message) : QEvent(Type()), message_(message) {}
  uint32_t message() const { return message_; }
  static QEvent::Type Type();

 private:
  uint32_t message_;
};

class QtWindowMessages : public WindowMessages {
 public:
  QtWindowMessages();
  ~QtWindowMessages() override;

  // Platform thread. From now on messages posted to `window` are offered to `handler` first;
  // the registration ends when the object is destroyed.
  void AttachWindow(QObject* window, WindowProcDelegate handler);

  // The outermost ancestor of `view` (for a widget, its window).
  WindowHandle RootOf(WindowHandle view) override;
  bool IsWindowAlive(WindowHandle window) override;
  bool PostWakeUp(WindowHandle window, uint32_t message) override;

  struct Table;

 private:
  std::shared_ptr<Table> table_;
};

}  // namespace korvix::toolkit
