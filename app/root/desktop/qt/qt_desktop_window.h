// The desktop shell's window on a QQuickWindow: show, hide, focus, minimise, and the close
// prevention. While closes are prevented, the close button only reports a close request (the
// shell host hides the window); otherwise a close ends the app.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <functional>

#include "app/root/desktop/desktop_shell_host.h"

namespace korvix::desktop {

class QtDesktopWindow final : public QObject, public DesktopWindow {
  Q_OBJECT
 public:
  explicit QtDesktopWindow(QQuickWindow* window);
  ~QtDesktopWindow() override;

  void show() override;
  void hide() override;
  void focus() override;
  void setSkipTaskbar(bool skip) override;
  void minimize() override;

  void setPreventClose(bool prevent) { preventClose_ = prevent; }
  bool preventClose() const { return preventClose_; }
  // The window's events as the shell host takes them.
  void setEventSink(std::function<void(WindowEvent)> sink) { sink_ = std::move(sink); }
  // Told of a close that was let through (the window is closing).
  void setClosedSink(std::function<void()> sink) { closed_ = std::move(sink); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QQuickWindow> window_;
  bool preventClose_ = false;
  std::function<void(WindowEvent)> sink_;
  std::function<void()> closed_;
};

}  // namespace korvix::desktop
