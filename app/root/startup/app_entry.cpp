// The app's entry on the host's QML engine: the window with its splash, the engine's channel, the
// nation icons and the start-up once the window has drawn; the app's end.
#include "app/root/startup/app_entry.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>
#include <chrono>
#include <cstdio>
#include <memory>

#include "app/async/combinators.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/physical_http/physical_image_cache.h"
#include "app/business/physical_http/qt/physical_image_provider.h"
#include "app/root/desktop/qt/qt_desktop_window.h"
#include "app/root/desktop/qt/qt_tray_icon.h"
#include "app/root/providers/app_providers.h"
#include "app/root/session/session_expiry_hosting.h"
#include "app/root/startup/app_instance.h"
#include "app/root/startup/app_parts.h"
#include "app/root/startup/app_platform.h"
#include "app/root/startup/home_binding.h"
#include "app/root/stages/launch_gate.h"
#include "app/root/startup/root_hosts.h"
#include "app/screens/node/node_picker_vm.h"
#include "korvix/platform/secret_store.h"

Q_IMPORT_QML_PLUGIN(Korvix_HomePlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_NodePlugin)
Q_IMPORT_QML_PLUGIN(Korvix_RecoveryPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_AboutPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_UpgradePlugin)
Q_IMPORT_QML_PLUGIN(Korvix_FeedbackPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_NotificationPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_PremiumPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_PaymentPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_PayWebPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_DrawerPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_SessionPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_RoutingPlugin)

namespace korvix::app {

QmlAppInstance::QmlAppInstance(QQmlEngine& engine, AppHostContext context, AppStartOptions options)
    : engine_(engine), context_(std::move(context)), options_(std::move(options)) {}

// The root's parts go first, each in the reverse order of its making; the window ends among
// them, after what uses it and before the view models it shows.
QmlAppInstance::~QmlAppInstance() = default;

NationImageSeat::NationImageSeat(QQmlEngine& engine,
                                 std::shared_ptr<business::PhysicalImageCache> cache,
                                 std::shared_ptr<async::RemotePoster> loop)
    : engine_(engine), cache_(std::move(cache)) {
  engine_.removeImageProvider(QLatin1String(screens::NationImageProvider::kId));
  engine_.addImageProvider(QLatin1String(screens::NationImageProvider::kId),
                           new screens::NationImageProvider(
                               nationImages(cache_, std::move(loop), QThread::currentThread())));
}

NationImageSeat::~NationImageSeat() {
  engine_.removeImageProvider(QLatin1String(screens::NationImageProvider::kId));
}

QQuickWindow* QmlAppInstance::rootWindow() const {
  return qobject_cast<QQuickWindow*>(window_.get());
}

void QmlAppInstance::showWindow() {
  if (parts_) {
    parts_->shell.host().showWindow();
    return;
  }
  // Before the root: the window as the host shows it.
  QQuickWindow* w = rootWindow();
  if (!w) return;
  if (w->windowState() & Qt::WindowMinimized) w->setWindowState(Qt::WindowNoState);
  w->show();
  w->raise();
  w->requestActivate();
}

bool QmlAppInstance::open() {
  engine_.addImportPath(QStringLiteral("qrc:/"));
  QQmlComponent component(&engine_, QUrl(QStringLiteral("qrc:/Korvix/App/Main.qml")));
  window_.reset(component.createWithInitialProperties({{"vm", QVariant::fromValue(&vm_)}}));
  if (!window_) {
    qWarning("app window: %s", qPrintable(component.errorString()));
    return false;
  }
  QQuickWindow* w = rootWindow();
  if (!w) return false;
  desktop_ = std::make_unique<desktop::QtDesktopWindow>(w);
  // During the stages a close is prevented and nothing answers it yet; the failure screen lets
  // closes through again.
  desktop_->setPreventClose(true);
  desktop_->setClosedSink([this] {
    // Closed on the failure screen: there is nothing to tear down, so the app ends and no
    // later stage shows the window again.
    closed_ = true;
    exitProcess(0);
  });
  if (context_.messenger) {
    engine_platform_ =
        std::make_shared<business::MethodChannelKorvixEngine>(context_.messenger, executor_);
  }
  trustDevAuthority();
  if (engine_platform_) {
    images_ = std::make_unique<NationImageSeat>(
        engine_,
        std::make_shared<business::PhysicalImageCache>(
            physicalNetwork(),
            std::make_unique<business::DiskImageCacheStore>(business::physicalImageCacheFolder())),
        executor_.remote());
  }
  start_ = std::make_unique<startup::StartupController>(deps());
  // The splash draws first; the stages run on the loop once it is on screen (or soon after,
  // should the window never draw, for example when it starts minimised).
  QObject::connect(
      w, &QQuickWindow::frameSwapped, w, [this] { beginStartup(); }, Qt::SingleShotConnection);
  executor_.postAfter(std::chrono::milliseconds(500), [this] { beginStartup(); });
  return true;
}

void QmlAppInstance::beginStartup() {
  if (started_) return;
  started_ = true;
  executor_.post([this] { async::detach(start_->main(), swallowed("start-up")); });
}

void QmlAppInstance::exitProcess(int code) {
  // Requests that arrive from now on find the program already ending.
  if (quitRequests_) quitRequests_->exiting();
  if (options_.exitProcess) {
    options_.exitProcess(code);
  } else {
    QCoreApplication::exit(code);
  }
}

// Printed only: the API requests' verify lines and the connection's timing lines.
std::function<void(const std::string&)> QmlAppInstance::debugConsole() const {
  if (options_.debugConsole) return options_.debugConsole;
  return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

std::function<void(std::exception_ptr)> QmlAppInstance::swallowed(const char* what) const {
  return swallowedFailure(debugConsole(), what);
}

std::unique_ptr<AppInstance> StartApp(QQmlEngine& engine, const AppHostContext& context) {
  return StartApp(engine, context, AppStartOptions{});
}

std::unique_ptr<AppInstance> StartApp(QQmlEngine& engine, const AppHostContext& context,
                                      AppStartOptions options) {
  auto app = std::make_unique<QmlAppInstance>(engine, context, std::move(options));
  if (!app->open()) return nullptr;
  return app;
}

}  // namespace korvix::app
