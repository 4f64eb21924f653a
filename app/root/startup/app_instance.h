// The app as the host starts it, on the host's QML engine: the window with its splash, the
// start-up stages that run once it has drawn, the root's parts made in dependency order once the
// stages end, the screens wired over them, the tray and the quit. Private to the app's entry; its
// members are defined over several files of this folder (the window's hosting, the stages, the
// root, the home page and drawer, the tray and quit).
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/qt/qt_executor.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/api/api_types.h"
#include "app/business/connectivity/connectivity_types.h"
#include "app/business/physical_http/direct_network_sender.h"
#include "app/business/physical_http/post_stop_settle.h"
#include "app/root/desktop/desktop_shell_host.h"
#include "app/root/desktop/qt/qt_quit_requests.h"
#include "app/root/desktop/quit_and_alerts.h"
#include "app/root/startup/app_entry.h"
#include "app/root/startup/startup_core.h"
#include "app/root/startup/startup_vm.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/shell/debug/connect_diag.h"
#include "app/shell/notices/start_notices.h"

class QQmlEngine;
class QQuickWindow;

namespace korvix::business {
class KorvixEnginePlatform;
class PhysicalImageCache;
}  // namespace korvix::business
namespace korvix::platform {
class SecretStore;
}
namespace korvix::providers {
class AppProviders;
}
namespace korvix::screens {
struct ConnectionHooks;
}
namespace korvix::desktop {
class QtDesktopWindow;
class QtTrayIcon;
}  // namespace korvix::desktop
namespace korvix::startup {
class ShellLaunchGate;
}

namespace korvix::app {

class DesktopShellRoles;
class RecoveryHost;
class SessionExpiryHosting;
struct HomeBinding;

class QmlAppInstance final : public AppInstance, private desktop::ShellActions {
 public:
  QmlAppInstance(QQmlEngine& engine, AppHostContext context, AppStartOptions options);
  ~QmlAppInstance() override;

  QQuickWindow* rootWindow() const override;
  void showWindow() override;

  bool open();
  void beginStartup();

 private:
  // The window's hosting.
  void exitProcess(int code);
  std::function<void(const std::string&)> debugConsole() const;
  std::function<void(std::exception_ptr)> swallowed(const char* what) const;

  // The start-up stages and what they take from the machine.
  std::vector<l10n::SystemLocale> locales() const;
  business::PhysicalNetwork physicalNetwork();
  business::RequestSender requestSender(std::shared_ptr<business::ApiTransportLabel> label);
  async::Task<void> initDesktopShell();
  startup::OpenedPreferences openPreferences();
  startup::StartupDeps deps();
  std::shared_ptr<platform::SecretStore> secrets();

  // The root once the stages end.
  void showRoot(startup::StartOverrides overrides);
  desktop::DesktopShellInvoke desktopShellInvoke();
  void buildRecovery();
  void buildSessionExpiry();

  // The home page and the drawer.
  async::Task<std::optional<std::string>> shareDiagnostics();
  void buildHome();
  void buildDrawer(const screens::ConnectionHooks& hooks);
  void openRoutingPage(const screens::ConnectionHooks& hooks);

  // The tray and the quit.
  void requestQuit();
  async::Task<void> runQuit();
  async::Task<bool> confirmQuit();
  void buildDesktopShell();
  async::Task<void> openRecoveryDialog() override;
  void quit() override;
  void nudgePaymentPoll() override;

  QQmlEngine& engine_;
  AppHostContext context_;
  AppStartOptions options_;
  async::QtExecutor executor_;
  StartupVm vm_;
  // Gone before the view model that names it; its open dialogs close with none.
  screens::DialogHostVm dialogs_;
  std::unique_ptr<QObject> window_;
  std::unique_ptr<desktop::QtDesktopWindow> desktop_;
  std::shared_ptr<business::KorvixEnginePlatform> engine_platform_;
  business::ConnectivityTypes connectivity_{context_.messenger, executor_};
  business::WindowsPostStopSettle settle_;
  std::shared_ptr<business::ApiRateLimit> rateLimit_ =
      std::make_shared<business::ApiRateLimit>([] { return std::chrono::steady_clock::now(); });
  std::shared_ptr<diag::ConnectDiagLog> connectDiag_ = std::make_shared<diag::ConnectDiagLog>();
  std::shared_ptr<platform::SecretStore> secrets_;
  std::string supportFolder_;
  std::unique_ptr<startup::StartupController> start_;
  std::unique_ptr<providers::AppProviders> providers_;
  std::unique_ptr<HomeBinding> home_;
  notices::StartNotices notices_;
  std::unique_ptr<RecoveryHost> recovery_;
  std::unique_ptr<SessionExpiryHosting> expiry_;
  std::shared_ptr<business::PhysicalImageCache> images_;
  std::unique_ptr<desktop::QtTrayIcon> tray_;
  std::unique_ptr<DesktopShellRoles> shellRoles_;
  std::shared_ptr<desktop::DesktopShellHost> shell_;
  bool shellStarted_ = false;
  bool started_ = false;
  bool closed_ = false;
  desktop::DesktopQuitCoordinator quit_;
  // From the start: a signal or the session's end during the start-up stages quits too.
  std::unique_ptr<desktop::QtQuitRequests> quitRequests_ =
      std::make_unique<desktop::QtQuitRequests>([this] { return runQuit(); }, debugConsole());
  std::unique_ptr<desktop::DesktopUserAlert> alert_;
  std::shared_ptr<startup::ShellLaunchGate> gate_;
  std::vector<async::Subscription> subscriptions_;
};

}  // namespace korvix::app
