// The start-up stages as the app runs them: the window made ready, the preference file opened, the
// earlier versions' data moved over, the device id, the API environment and the guest's first
// session; what they take from the machine; and the root's parts made once they end.
#include <QCoreApplication>
#include <QDesktopServices>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <chrono>
#include <memory>

#include "app/business/device/device_identity.h"
#include "app/business/physical_http/qt/qt_process_http_client.h"
#include "app/business/prefs/json_file_preference_store.h"
#include "app/business/session/prefs_token_store.h"
#include "app/root/desktop/qt/qt_desktop_window.h"
#include "app/root/providers/api_sender.h"
#include "app/root/startup/app_instance.h"
#include "app/root/startup/app_parts.h"
#include "app/root/startup/app_platform.h"
#include "app/root/stages/cold_start.h"
#include "app/shell/migration/legacy_migration.h"
#include "korvix/platform/known_folders.h"
#include "korvix/platform/secret_store.h"

namespace korvix::app {

// The test is for presence, so an override that is set but empty still replaces the system's list.
std::vector<l10n::SystemLocale> QmlAppInstance::locales() const {
  return options_.systemLocales ? *options_.systemLocales : systemPreferredLocales();
}

business::PhysicalNetwork QmlAppInstance::physicalNetwork() {
  return business::PhysicalNetwork{settle_, business::KorvixEngine(engine_platform_),
                                   business::qtProcessHttpClients()};
}

// Chooses in order: a sender given in the options, the app's own client when there is no engine,
// otherwise the physical network. The cold start and the container both come through here, so
// their requests follow the same choice. The label goes unused when there is no engine.
business::RequestSender QmlAppInstance::requestSender(
    std::shared_ptr<business::ApiTransportLabel> label) {
  if (options_.requestSender) return options_.requestSender(label);
  if (!engine_platform_) {
    // Without the engine no tunnel can be up: the app's own client carries every request.
    business::HttpSender bypass = [](business::HttpRequest request) {
      return business::processHttp(business::qtProcessHttpClients(), std::move(request));
    };
    return providers::apiRequestSender(std::move(bypass),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(
                                           business::KorvixHttpClient::kRequestTimeout));
  }
  return providers::physicalApiSender(physicalNetwork(), label);
}

// Throws when there is no window, since nothing after that could be shown.
async::Task<void> QmlAppInstance::initDesktopShell() {
  QQuickWindow* w = rootWindow();
  if (!w) throw std::runtime_error("no window");
  // One fixed size, centred, in the task bar, with an empty title (the host's second-start
  // lookup by title then finds nothing).
  if (w->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized)) {
    // The state is cleared before sizing, because a maximised or full-screen window takes its size
    // from that state.
    w->setWindowState(Qt::WindowNoState);
  }
  // Equal minimum and maximum sizes are what stop the user from resizing the window.
  const QSize size(480, 600);
  w->resize(size);
  w->setMinimumSize(size);
  w->setMaximumSize(size);
  // Without a screen the position is left alone. With an available area of 1920 by 1040 at the
  // origin, the centre is (959, 519), and taking off half the size, (240, 300), puts the corner at
  // (719, 219).
  if (QScreen* screen = w->screen()) {
    const QRect area = screen->availableGeometry();
    w->setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
  }
  w->setTitle(QString());
  // A window closed in the meantime must not be brought back by the show below.
  if (closed_) co_return;
  desktop_->setSkipTaskbar(false);
  desktop_->show();
  desktop_->focus();
  co_return;
}

startup::OpenedPreferences QmlAppInstance::openPreferences() {
  std::string folder = options_.preferencesFolder;
  if (folder.empty()) {
    folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  }
  // Kept for the migration stage, which reads it later, so the preferences have to be opened
  // before the migration runs.
  supportFolder_ = folder;
  auto opened = business::JsonFilePreferenceStore::open(folder);
  if (!opened.ok()) {
    // The reason is recorded before the throw ends the stage, because showFailure asks the same
    // notices object for its text.
    notices_.preferencesUnusable(
        opened.error(),
        platform::JoinPath(folder, business::JsonFilePreferenceStore::kDefaultFileName));
    throw std::runtime_error("preference store unreadable");
  }
  // This must come before the return, which moves the store out of opened and leaves a null
  // pointer there.
  notices_.watch(**opened, (*opened)->movedAsideName(), executor_);
  // The write guard travels with the store, so the migration and the device id go through the same
  // one.
  return startup::OpenedPreferences{std::shared_ptr<business::PreferenceStore>(std::move(*opened)),
                                    std::make_shared<business::MaintenanceWrites>()};
}

// Binds the stages without running them. The callbacks capture this instance, which must outlive
// the start-up.
startup::StartupDeps QmlAppInstance::deps() {
  startup::StartupDeps d{executor_};
  d.showSplash = [this] { vm_.showSplash(); };
  d.initDesktopShell = [this] { return initDesktopShell(); };
  d.openPreferences = [this] { return openPreferences(); };
  // An environment variable that is not set gives an empty folder name. supportFolder_ is read
  // when the stage runs, not when the callback is made.
  d.runLegacyMigration = [this](startup::OpenedPreferences p) {
    // The roaming application-data and machine-wide data folders of earlier versions, where
    // the system names them.
    migration::LegacyFolders folders{supportFolder_, qEnvironmentVariable("APPDATA").toStdString(),
                                     qEnvironmentVariable("PROGRAMDATA").toStdString()};
    return migration::runDesktopLegacyMigrationIfNeeded(migration::MigrationDeps{
        *p.store, *p.writes, platform::SystemFileTree(), std::move(folders)});
  };
  // The callbacks hold their own copy of p, which keeps the shared store alive while the id is
  // resolved. A missing key reads as an empty string.
  d.resolveDeviceId = [](startup::OpenedPreferences p) {
    business::DeviceIdStorage storage;
    storage.read = [p](const std::string& key) { return p.store->getString(key).value_or(""); };
    // A failed save keeps the id in memory for this run; start-up goes on.
    storage.write = [p](const std::string& key, const std::string& value) {
      try {
        // Just a blocked maintenance write is absorbed here; other exceptions still leave the
        // callback.
        p.writes->run([&] { return p.store->setString(key, value); });
      } catch (const business::MaintenanceWriteBlocked&) {
      }
      return true;
    };
    return business::resolveDeviceImei(storage);
  };
  // Reads the application's version at this moment, so it must have been set on QCoreApplication
  // beforehand.
  d.resolveApiEnvironment = [] {
    return business::resolveShellApiEnvironment(
        QCoreApplication::applicationVersion().toStdString());
  };
  d.readLoggedIn = [](const business::PreferenceStore& p) {
    return business::ShellSessionPrefs::readLoggedIn(p);
  };
  d.readLastNode = [](const business::PreferenceStore& p) {
    return startup::readLastNode(p, business::KorvixApiEnv::parse());
  };
  d.readSignedInUser = [](const business::PreferenceStore& p) {
    return business::SignedInUserStore::readFrom(p, business::KorvixApiEnv::parse());
  };
  // coldStartDeps() is called when this stage runs, so the sender and the secret store are not
  // made before they are needed.
  d.bootstrapGuest = [this](business::ShellApiEnvironment env, std::string id,
                            startup::OpenedPreferences p) {
    return startup::bootstrapGuestBeforeRunApp(std::move(env), std::move(id), std::move(p),
                                               coldStartDeps());
  };
  d.showRoot = [this](startup::StartOverrides o) { showRoot(std::move(o)); };
  d.showFailure = [this](bool zh) { vm_.showFailure(zh, notices_.failureText(zh)); };
  // Lets a close request really close the window; RootGate turns the prevention on once the root
  // is up.
  d.allowClose = [this] { desktop_->setPreventClose(false); };
  d.systemLocales = [this] { return locales(); };
  return d;
}

startup::ColdStartDeps QmlAppInstance::coldStartDeps() {
  startup::ColdStartDeps c;
  // One label object is shared by the sender and by the dependencies, so both refer to the same
  // record.
  auto label = std::make_shared<business::ApiTransportLabel>();
  c.sender = requestSender(label);
  c.transportLabel = label;
  c.diagnostics = providers::apiDiagnostics(connectDiag_, debugConsole());
  c.rateLimit = rateLimit_;
  c.networkType = [this] { return connectivity_.networkType(); };
  c.systemLocales = locales();
  c.secrets = secrets();
  c.serviceUnreachable = [this] { notices_.serviceUnreachable(); };
  // An empty option leaves the default address of the struct in place.
  if (!options_.apiBaseUrl.empty()) c.baseUrl = options_.apiBaseUrl;
  return c;
}

providers::ProviderPlatform QmlAppInstance::containerPlatform() {
  providers::ProviderPlatform platform{executor_};
  platform.engine = engine_platform_ ? engine_platform_ : absentEngine();
  platform.processClients = business::qtProcessHttpClients();
  platform.systemLocales = locales();
  // Strict mode refuses a malformed address instead of repairing it. The answer is known at once,
  // so the task is already complete when returned.
  platform.openExternal = [](std::string uri) {
    return async::Task<bool>::fromValue(
        QDesktopServices::openUrl(QUrl(QString::fromStdString(uri), QUrl::StrictMode)));
  };
  platform.networkType = [this] { return connectivity_.networkType(); };
  platform.secrets = secrets();
  platform.settle = settle_;
  platform.rateLimit = rateLimit_;
  platform.connectDiag = connectDiag_;
  platform.debugConsole = debugConsole();
  if (!options_.apiBaseUrl.empty()) platform.baseUrl = options_.apiBaseUrl;
  // A callback and not a finished sender, because the container supplies its own label when it
  // asks.
  platform.requestSender = [this](std::shared_ptr<business::ApiTransportLabel> label) {
    return requestSender(std::move(label));
  };
  return platform;
}

// desktop_ is dereferenced here, so it must exist before the root is built. The exit callback
// captures this instance, which has to outlive the parts.
RootSeat QmlAppInstance::seat() {
  return RootSeat{.executor = executor_,
                  .vm = vm_,
                  .dialogs = dialogs_,
                  .desktop = *desktop_,
                  .window = window_,
                  .messenger = context_.messenger,
                  .engine = engine_platform_,
                  .connectivity = connectivity_,
                  .notices = notices_,
                  .exitProcess = [this](int code) { exitProcess(code); },
                  .debugConsole = debugConsole()};
}

// The root once the stages end, unless the window was closed meanwhile.
void QmlAppInstance::showRoot(startup::StartOverrides overrides) {
  // The start's overrides are dropped with it, and no parts are made.
  if (closed_) return;
  // The constructor does the whole hand-over: it builds the parts in order and ends with RootGate,
  // which shows the root.
  parts_ = std::make_unique<AppParts>(seat(), containerPlatform(), std::move(overrides));
}

// Opened on first use and then shared, so the cold start and the container work on the same store.
// If opening gave null, the next call would try again.
std::shared_ptr<platform::SecretStore> QmlAppInstance::secrets() {
  if (!secrets_) secrets_ = platform::OpenSecretStore("Korvix");
  return secrets_;
}

}  // namespace korvix::app
