/*
 * Drives a QQuickWindow and turns its Qt events into calls of the shell's sinks. The constructor
 * installs this object as an event filter, so eventFilter sees a close, focus or state change
 * before the window does. The QPointer turns null once the window is destroyed, hence the null
 * tests.
 */
#include "app/root/desktop/qt/qt_desktop_window.h"

#include <QCloseEvent>
#include <QEvent>
#include <QWindowStateChangeEvent>

namespace korvix::desktop {

QtDesktopWindow::QtDesktopWindow(QQuickWindow* window) : window_(window) {
  if (window_) window_->installEventFilter(this);
}

QtDesktopWindow::~QtDesktopWindow() {
  if (window_) window_->removeEventFilter(this);
}

void QtDesktopWindow::show() {
  if (!window_) return;
  if (window_->windowState() & Qt::WindowMinimized) window_->setWindowState(Qt::WindowNoState);
  window_->show();
}

void QtDesktopWindow::hide() {
  if (window_) window_->hide();
}

void QtDesktopWindow::focus() {
  if (!window_) return;
  window_->raise();
  window_->requestActivate();
}

void QtDesktopWindow::setSkipTaskbar(bool skip) {
  if (!window_) return;
  // A tool window is what the desktop keeps out of the task bar.
  const Qt::WindowFlags flags = window_->flags();
  // Qt::Tool shares bits with Qt::Window, so a plain window already matches part of it; the full
  // mask has to match.
  const bool skipped = (flags & Qt::Tool) == Qt::Tool;
  if (skipped == skip) return;  // changing flags recreates the native window
  // Clearing Qt::Tool also clears the Qt::Window bit, so that bit is put back.
  window_->setFlags(skip ? (flags | Qt::Tool)
                         : ((flags & ~Qt::WindowFlags(Qt::Tool)) | Qt::Window));
}

void QtDesktopWindow::minimize() {
  if (window_) window_->showMinimized();
}

bool QtDesktopWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::Close:
      if (!preventClose_) {
        if (closed_) closed_();
        return false;
      }
      // Ignoring the event tells Qt the close was refused; returning true keeps it from the
      // window's own handler.
      event->ignore();
      if (sink_) sink_(WindowEvent::close);
      return true;
    case QEvent::FocusIn:
      if (sink_) sink_(WindowEvent::focus);
      break;
    case QEvent::FocusOut:
      if (sink_) sink_(WindowEvent::blur);
      break;
    case QEvent::WindowStateChange:
      if (sink_ && window_) {
        // A change to a state other than minimized, such as maximized, counts as a restore.
        sink_(window_->windowState() & Qt::WindowMinimized ? WindowEvent::minimize
                                                           : WindowEvent::restore);
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace korvix::desktop
