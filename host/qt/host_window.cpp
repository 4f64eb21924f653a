#include "host/qt/host_window.h"

#include <QQuickWindow>

#include "engine_plugin/core/plugin_export.h"
#include "host/connectivity_channel.h"
#include "host/qt/qt_dialog_service.h"
#include "host/title_bar.h"

namespace korvix::host {

HostWindow::HostWindow(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)), messages_(std::make_shared<toolkit::QtWindowMessages>()) {}

HostWindow::~HostWindow() {
  // The app and its engine go first, then the plug-ins and the messenger they talk through.
  app_.reset();
  engine_.reset();
  controller_.reset();
}

bool HostWindow::Open() {
  controller_ = std::make_unique<toolkit::ViewController>(&message_target_, messages_);
  messages_->AttachWindow(&message_target_,
                          [this](toolkit::WindowHandle w, uint32_t m, uint64_t wp,
                                 int64_t lp) -> std::optional<int64_t> {
                            if (!controller_) return std::nullopt;
                            return controller_->HandleTopLevelWindowProc(w, m, wp, lp);
                          });
  RegisterConnectivityPlugin(controller_->GetRegistrarForPlugin(kConnectivityPluginName));
  KorvixEnginePluginCApiRegisterWithRegistrar(
      controller_->GetRegistrarHandleForPlugin("KorvixEnginePluginCApi"));
  dialogs_ = NewQtDialogService();
  RegisterDesktopShellChannel(controller_->engine_messenger(), dialogs_);

  engine_ = std::make_unique<QQmlEngine>();
  app_ = app::StartApp(*engine_, app::AppHostContext{controller_->engine_messenger(), arguments_});
  QQuickWindow* w = window();
  if (!w) return false;
  ApplySystemDarkMode(static_cast<uintptr_t>(w->winId()));
  w->show();
  return true;
}

void HostWindow::BringForward() {
  // Through the app's desktop shell, so a window hidden to the tray is back in the task bar.
  if (app_) app_->showWindow();
}

}  // namespace korvix::host
