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
#include "app/root/startup/app_platform.h"
#include "app/root/startup/home_binding.h"
#include "app/root/startup/launch_gate.h"
#include "app/root/startup/root_hosts.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/shell/debug/diag_filters.h"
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
#ifdef KORVIX_PAY_WEBENGINE
Q_IMPORT_QML_PLUGIN(Korvix_PayWeb_BrowserPlugin)
#endif

namespace korvix::app {

QmlAppInstance::QmlAppInstance(QQmlEngine& engine, AppHostContext context, AppStartOptions options)
    : engine_(engine), context_(std::move(context)), options_(std::move(options)) {}

QmlAppInstance::~QmlAppInstance() {
  // The start-up and the root's services refer to the window and the loop; they go first.
  subscriptions_.clear();
  if (home_) home_->subs.clear();
  if (gate_) gate_->dispose();
  if (shell_) shell_->dispose();
  shell_.reset();
  tray_.reset();
  desktop_.reset();
  // The window (and the QML in it) before the view models it shows, those before the
  // container they use. The open dialogs close first, each with none.
  expiry_.reset();
  dialogs_.closeAll();
  window_.reset();
  home_.reset();
  recovery_.reset();
  alert_.reset();
  providers_.reset();
  if (images_) engine_.removeImageProvider(QLatin1String(screens::NationImageProvider::kId));
  engine_platform_.reset();
}

QQuickWindow* QmlAppInstance::rootWindow() const {
  return qobject_cast<QQuickWindow*>(window_.get());
}

void QmlAppInstance::showWindow() {
  if (shell_) {
    shell_->showWindow();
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
    images_ = std::make_shared<business::PhysicalImageCache>(
        physicalNetwork(),
        std::make_unique<business::DiskImageCacheStore>(business::physicalImageCacheFolder()));
    engine_.removeImageProvider(QLatin1String(screens::NationImageProvider::kId));
    engine_.addImageProvider(QLatin1String(screens::NationImageProvider::kId),
                             new screens::NationImageProvider(nationImages(
                                 images_, executor_.remote(), QThread::currentThread())));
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

// A best-effort step that failed leaves one line on the debug console; the app goes on.
std::function<void(std::exception_ptr)> QmlAppInstance::swallowed(const char* what) const {
  return [console = debugConsole(), what](std::exception_ptr failure) {
    std::string reason = "unknown failure";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    console(std::string("KorvixApp: ") + what + " failed: " + diag::sanitizeDiagnosticText(reason));
  };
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
