// The host program's window: the engine (view controller with the plug-ins' registrars and the
// messenger), the connectivity and engine plug-ins, the desktop-shell channel and the app's root
// window, shown once the root exists.
#pragma once

#include <QObject>
#include <QQmlEngine>
#include <memory>
#include <string>
#include <vector>

#include "app/root/startup/app_entry.h"
#include "host/desktop_shell_channel.h"
#include "toolkit/qt/qt_window_messages.h"
#include "toolkit/view_controller.h"

namespace korvix::host {

class HostWindow : public QObject {
  Q_OBJECT
 public:
  explicit HostWindow(std::vector<std::string> arguments);
  ~HostWindow() override;

  // Registers the plug-ins, opens the channel and starts the app. False when the app's root
  // window could not be created.
  bool Open();
  // Shows, focuses and raises the window, back in the task bar (a second start asked for it).
  Q_INVOKABLE void BringForward();

  QQuickWindow* window() const { return app_ ? app_->rootWindow() : nullptr; }

 private:
  std::vector<std::string> arguments_;
  // The target of the plug-ins' posted wake-ups; it lives as long as the engine.
  QObject message_target_;
  std::shared_ptr<toolkit::QtWindowMessages> messages_;
  std::unique_ptr<toolkit::ViewController> controller_;
  std::shared_ptr<DialogService> dialogs_;
  std::unique_ptr<QQmlEngine> engine_;
  std::unique_ptr<app::AppInstance> app_;
};

}  // namespace korvix::host
