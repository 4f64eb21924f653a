// The app as the host starts it, on the host's QML engine: the window with its splash and the
// start-up stages that run once it has drawn, with what they take from the machine; the root's
// parts (app_parts.h) are made once the stages end. Private to the app's entry; its members are
// defined in app_entry.cpp (the window) and app_stages.cpp (the stages).
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/qt/qt_executor.h"
#include "app/async/task.h"
#include "app/business/api/api_types.h"
#include "app/business/connectivity/connectivity_types.h"
#include "app/business/physical_http/direct_network_sender.h"
#include "app/business/physical_http/post_stop_settle.h"
#include "app/root/desktop/qt/qt_quit_requests.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/app_entry.h"
#include "app/root/startup/root_seat.h"
#include "app/root/stages/cold_start.h"
#include "app/root/stages/startup_core.h"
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
namespace korvix::desktop {
class QtDesktopWindow;
}

namespace korvix::app {

struct AppParts;

// The nation icons' provider on the QML engine, over the image cache, for the life of the app.
class NationImageSeat {
 public:
  NationImageSeat(QQmlEngine& engine, std::shared_ptr<business::PhysicalImageCache> cache,
                  std::shared_ptr<async::RemotePoster> loop);
  ~NationImageSeat();
  NationImageSeat(const NationImageSeat&) = delete;
  NationImageSeat& operator=(const NationImageSeat&) = delete;

 private:
  QQmlEngine& engine_;
  std::shared_ptr<business::PhysicalImageCache> cache_;
};

class QmlAppInstance final : public AppInstance {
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
  // What the guest bootstrap before the first screen sends and reads through.
  startup::ColdStartDeps coldStartDeps();
  std::shared_ptr<platform::SecretStore> secrets();
  // The container's platform parts.
  providers::ProviderPlatform containerPlatform();
  RootSeat seat();
  // The root's parts once the stages end.
  void showRoot(startup::StartOverrides overrides);
  // A signal or the session's end: the root's quit, or the end at once before the root is up.
  async::Task<void> runQuit();

  QQmlEngine& engine_;
  AppHostContext context_;
  AppStartOptions options_;
  async::QtExecutor executor_;
  // The window: its view model, its dialog host (gone before the view model that names it; its
  // open dialogs close with none), the QML and the desktop window over it.
  StartupVm vm_;
  screens::DialogHostVm dialogs_;
  std::unique_ptr<QObject> window_;
  std::unique_ptr<desktop::QtDesktopWindow> desktop_;
  // What the stages take from the machine and hand the root.
  std::shared_ptr<business::KorvixEnginePlatform> engine_platform_;
  std::unique_ptr<NationImageSeat> images_;
  business::ConnectivityTypes connectivity_{context_.messenger, executor_};
  business::WindowsPostStopSettle settle_;
  std::shared_ptr<business::ApiRateLimit> rateLimit_ =
      std::make_shared<business::ApiRateLimit>([] { return std::chrono::steady_clock::now(); });
  std::shared_ptr<diag::ConnectDiagLog> connectDiag_ = std::make_shared<diag::ConnectDiagLog>();
  std::shared_ptr<platform::SecretStore> secrets_;
  std::string supportFolder_;
  notices::StartNotices notices_;
  // The stages.
  std::unique_ptr<startup::StartupController> start_;
  bool started_ = false;
  bool closed_ = false;
  // From the start: a signal or the session's end during the start-up stages quits too.
  std::unique_ptr<desktop::QtQuitRequests> quitRequests_ =
      std::make_unique<desktop::QtQuitRequests>([this] { return runQuit(); }, debugConsole());
  // The root, made once the stages end; it ends the window before the view models it shows.
  std::unique_ptr<AppParts> parts_;
};

}  // namespace korvix::app
