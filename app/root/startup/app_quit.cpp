// The tray and the quit: the tray icon over the desktop shell, its entries, the desktop's own quit
// requests (signals, the session's end), and the quit with its confirmation when the teardown
// cannot confirm that the tunnel stopped.
#include <QIcon>
#include <QQuickWindow>
#include <QUrl>
#include <memory>

#include "app/async/combinators.h"
#include "app/root/desktop/qt/qt_desktop_window.h"
#include "app/root/desktop/qt/qt_quit_requests.h"
#include "app/root/desktop/qt/qt_tray_icon.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/app_instance.h"
#include "app/root/startup/app_platform.h"
#include "app/root/startup/home_binding.h"
#include "app/root/startup/root_hosts.h"
#include "app/screens/widgets/dialog_host.h"

namespace korvix::app {

// Tray "Quit", Ctrl+Q, a close without a tray, the signals and the session's end: one quit at a
// time, through the quit coordinator.
void QmlAppInstance::requestQuit() { async::detach(runQuit(), swallowed("quit")); }

async::Task<void> QmlAppInstance::runQuit() {
  desktop::QuitSteps steps;
  steps.confirm = [this] { return confirmQuit(); };
  steps.destroyTray = [this] {
    if (tray_) tray_->destroy();
    return async::Task<void>::completed();
  };
  steps.teardown = [this] {
    if (!providers_) return async::Task<void>::completed();
    return providers_->connectionController().ensureTornDownForQuit();
  };
  steps.exit = [this] {
    if (quitRequests_) quitRequests_->exiting();
    exitProcess(0);
  };
  return quit_.run(std::move(steps));
}

// The teardown could not confirm that the tunnel stopped: the window comes back and the user
// decides. Only "Quit anyway" answers true.
async::Task<bool> QmlAppInstance::confirmQuit() {
  if (shell_) shell_->showWindow();
  if (!rootWindow() || vm_.phase() != QLatin1String("root")) co_return false;
  screens::DialogHostVm::Options options;
  options.dismissibleByBarrier();
  async::Task<QVariant> shown =
      dialogs_.show(QUrl(QStringLiteral("qrc:/Korvix/App/QuitConfirmDialog.qml")),
                    std::make_unique<screens::DialogVm>(), std::move(options));
  const QVariant answer = co_await shown;
  co_return answer.isValid() && answer.toBool();
}

void QmlAppInstance::buildDesktopShell() {
  providers::AppProviders& p = *providers_;
  tray_ = std::make_unique<desktop::QtTrayIcon>(
      QIcon(QStringLiteral(":/Korvix/Desktop/logo_tray.ico")),
      [this](int32_t id) {
        if (shell_) shell_->onTrayMenuItemClick(id);
      },
      [this] {
        if (shell_) shell_->onTrayLeftClick();
      },
      [this] {
        // Rebuilt before it opens: a mode chosen on another screen shows at once.
        if (shell_) async::detach(shell_->openTrayMenu(), swallowed("tray menu"));
      },
      rootWindow());
  shellRoles_ = std::make_unique<DesktopShellRoles>(p);
  desktop::DesktopShellDeps d{executor_, *desktop_, *tray_, *shellRoles_, *shellRoles_, *this};
  shell_ = desktop::DesktopShellHost::create(std::move(d));
  // Every change of the language or the theme rebuilds the tray's menu once the tray is up.
  auto syncTray = [this] {
    if (shell_ && shellStarted_) async::detach(shell_->syncTrayMenu(), swallowed("tray menu"));
  };
  subscriptions_.push_back(
      p.localeController().state().subscribe([syncTray](const l10n::AppLocale&) { syncTray(); }));
  subscriptions_.push_back(
      p.themeMode().state().subscribe([syncTray](const theme::AppThemeMode&) { syncTray(); }));
  desktop_->setEventSink([this](desktop::WindowEvent e) {
    if (shell_) shell_->onWindowEvent(e);
  });
}

// The tray's entries: the recovery dialog, which runs the recovery on confirmation; the quit;
// the payment poll nudged when the window gains the focus.
async::Task<void> QmlAppInstance::openRecoveryDialog() { return recovery_->show(); }

void QmlAppInstance::quit() { requestQuit(); }

void QmlAppInstance::nudgePaymentPoll() {
  if (home_ && home_->screens) home_->screens->nudgePayPoll();
}

}  // namespace korvix::app
