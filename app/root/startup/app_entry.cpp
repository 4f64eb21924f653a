#include "app/root/startup/app_entry.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QPointer>
#include <QScreen>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>

#include "app/async/combinators.h"
#include "app/async/qt/qt_executor.h"
#include "app/business/api/qt/qt_request_sender.h"
#include "app/business/connectivity/connectivity_types.h"
#include "app/business/device/device_identity.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/physical_http/physical_image_cache.h"
#include "app/business/physical_http/qt/physical_image_provider.h"
#include "app/business/physical_http/qt/qt_process_http_client.h"
#include "app/business/prefs/json_file_preference_store.h"
#include "app/business/session/prefs_token_store.h"
#include "app/screens/drawer/device_dialogs_vm.h"
#include "app/screens/drawer/drawer_vm.h"
#include "app/root/drawer/drawer_wiring.h"
#include "app/screens/home/home_vm.h"
#include "app/screens/routing/routing_rules_store.h"
#include "app/screens/routing/routing_rules_vm.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/toast_queue.h"
#include "app/screens/widgets/widgets_vm.h"
#include "app/shell/connection/free_time_gate.h"
#include "app/shell/debug/connect_diag.h"
#include "app/shell/debug/diag_filters.h"
#include "app/root/desktop/desktop_shell_host.h"
#include "app/root/desktop/qt/qt_desktop_window.h"
#include "app/root/desktop/qt/qt_tray_icon.h"
#include "app/shell/l10n/locale_controller.h"
#include "app/shell/migration/legacy_migration.h"
#include "app/root/providers/api_sender.h"
#include "app/root/providers/app_providers.h"
#include "app/shell/recovery/network_conflict.h"
#include "app/shell/recovery/qt/recover_network_dialog_model.h"
#include "app/root/home/home_wiring.h"
#include "app/root/startup/cold_start.h"
#include "app/root/session/session_expiry_hosting.h"
#include "app/root/startup/app_platform.h"
#include "app/root/startup/app_screens.h"
#include "app/root/startup/launch_gate.h"
#include "app/root/startup/root_hosts.h"
#include "app/root/startup/startup_core.h"
#include "app/root/startup/startup_vm.h"
#include "app/shell/notices/start_notices.h"
#include "korvix/platform/known_folders.h"
#include "korvix/platform/secret_store.h"
#include "toolkit/method_channel.h"
#include "toolkit/method_result.h"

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
namespace {

// The home page's values mirrored from the container's controllers, the node list and latency
// that the node chip and the picker show, the page's signal gate and notice, and its view model.
struct HomeBinding {
  HomeBinding(providers::AppProviders& p, async::Executor& ex, std::function<bool()> sessionExpired)
      : elapsed(ex),
        pages(p.nodeRepository()),
        nodeList(
            pages,
            screens::NodeListScope{
                [&p] { return SessionTransactions::of(p.tokenStore()).credentialGeneration(); },
                [&p] { return SessionTransactions::of(p.tokenStore()).identityChangeInProgress(); },
                [&p] { return p.sessionController().current().canBrowseNodes(); },
                [&p] { return p.localeController().locale(); }}),
        prober(root::engineLatencyProbe(p), ex),
        latency(prober, ex),
        proxyMode(p.sharedPreferences(), p.writes()),
        routingStore(p.sharedPreferences(), p.writes()),
        routingRules(routingStore),
        pops(ex),
        toasts(ex, std::move(sessionExpired)),
        toastVm(toasts) {}
  ~HomeBinding() {
    subs.clear();
    routingPage.reset();
    drawer.reset();
    if (screens) screens->dispose();
    // The page first (it disposes its signal gate), then what the page showed.
    if (vm) vm->controller().dispose();
    vm.reset();
    picker.reset();
    if (gate) gate->dispose();
    pops.dispose();
    latency.dispose();
    nodeList.dispose();
  }
  async::StateCell<screens::HomeConnection> connection;
  async::StateCell<screens::HomeSession> session;
  async::StateCell<bool> visible{true};
  shell::ConnectionElapsedController elapsed;
  root::RepositoryPageSource pages;
  screens::NodeListController nodeList;
  root::ProbeLatencyProber prober;
  screens::NodeLatencyController latency;
  screens::ProxyModeStore proxyMode;
  screens::RoutingRulesStore routingStore;
  screens::RoutingRulesController routingRules;
  screens::NotifyPopController pops;
  std::shared_ptr<shell::FreeTimeSignalGate> gate;
  screens::ToastQueue toasts;
  screens::ToastHostVm toastVm;
  // The account, store and drawer screens, which show their failures in `toasts`.
  std::unique_ptr<AppScreens> screens;
  std::unique_ptr<screens::DrawerVm> drawer;
  // The routing rules page while it is on the navigator.
  std::unique_ptr<screens::RoutingRulesVm> routingPage;
  screens::ConfirmDialogVm confirm;
  screens::PopupPlacer placer;
  std::unique_ptr<NodePickerHost> picker;
  std::unique_ptr<screens::HomeVm> vm;
  std::vector<async::Subscription> subs;
};

screens::ConnectionActivity activityOf(const shell::ShellConnectionState& r) {
  if (r.switching) return screens::ConnectionActivity::switching;
  switch (r.phase) {
    case shell::ShellConnectionPhase::connected:
      return screens::ConnectionActivity::connected;
    case shell::ShellConnectionPhase::connecting:
      return screens::ConnectionActivity::connecting;
    default:
      return screens::ConnectionActivity::idle;
  }
}

screens::HomeConnection homeConnectionOf(const shell::ShellConnectionState& r) {
  screens::HomeConnection c;
  c.phase = r.phase;
  c.switching = r.switching;
  c.errorCode = r.errorCode;
  c.activeNodeKey = r.activeNodeKey;
  return c;
}

screens::HomeSession homeSessionOf(const ShellSessionState& s) {
  screens::HomeSession h;
  h.bootstrapped = s.bootstrapped;
  h.hasSession = s.session.has_value();
  h.loggedIn = s.loggedIn;
  h.needLogin = s.needLogin();
  h.needPremium = s.needPremium();
  h.allowConnect = s.allowConnect();
  h.isVip = s.isVip();
  h.selectedNode = s.selected;
  h.freeTimeLabelEn = s.freeTimeLabel(false);
  h.freeTimeLabelZh = s.freeTimeLabel(true);
  return h;
}

class QmlAppInstance final : public AppInstance, private desktop::ShellActions {
 public:
  QmlAppInstance(QQmlEngine& engine, AppHostContext context, AppStartOptions options)
      : engine_(engine), context_(std::move(context)), options_(std::move(options)) {}

  ~QmlAppInstance() override {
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

  QQuickWindow* rootWindow() const override { return qobject_cast<QQuickWindow*>(window_.get()); }

  void showWindow() override {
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

  bool open() {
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

  void beginStartup() {
    if (started_) return;
    started_ = true;
    executor_.post([this] { async::detach(start_->main(), swallowed("start-up")); });
  }

 private:
  void exitProcess(int code) {
    if (options_.exitProcess) {
      options_.exitProcess(code);
    } else {
      QCoreApplication::exit(code);
    }
  }

  // Printed only: the API requests' verify lines and the connection's timing lines.
  std::function<void(const std::string&)> debugConsole() const {
    if (options_.debugConsole) return options_.debugConsole;
    return [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  }

  // A best-effort step that failed leaves one line on the debug console; the app goes on.
  std::function<void(std::exception_ptr)> swallowed(const char* what) const {
    return [console = debugConsole(), what](std::exception_ptr failure) {
      std::string reason = "unknown failure";
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        reason = e.what();
      } catch (...) {
      }
      console(std::string("KorvixApp: ") + what +
              " failed: " + diag::sanitizeDiagnosticText(reason));
    };
  }

  std::vector<l10n::SystemLocale> locales() const {
    return options_.systemLocales ? *options_.systemLocales : systemPreferredLocales();
  }

  business::PhysicalNetwork physicalNetwork() {
    return business::PhysicalNetwork{settle_, business::KorvixEngine(engine_platform_),
                                     business::qtProcessHttpClients()};
  }

  RequestSender requestSender(std::shared_ptr<ApiTransportLabel> label) {
    if (options_.requestSender) return options_.requestSender(label);
    if (!engine_platform_) {
      // Without the engine no tunnel can be up: the app's own client carries every request.
      business::HttpSender bypass = [](business::HttpRequest request) {
        return business::processHttp(business::qtProcessHttpClients(), std::move(request));
      };
      return providers::apiRequestSender(
          std::move(bypass),
          std::chrono::duration_cast<std::chrono::milliseconds>(KorvixHttpClient::kRequestTimeout));
    }
    return providers::physicalApiSender(physicalNetwork(), label);
  }

  async::Task<void> initDesktopShell() {
    QQuickWindow* w = rootWindow();
    if (!w) throw std::runtime_error("no window");
    // One fixed size, centred, in the task bar, with an empty title (the host's second-start
    // lookup by title then finds nothing).
    if (w->windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized)) {
      w->setWindowState(Qt::WindowNoState);
    }
    const QSize size(480, 600);
    w->resize(size);
    w->setMinimumSize(size);
    w->setMaximumSize(size);
    if (QScreen* screen = w->screen()) {
      const QRect area = screen->availableGeometry();
      w->setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    w->setTitle(QString());
    if (closed_) co_return;
    desktop_->setSkipTaskbar(false);
    desktop_->show();
    desktop_->focus();
    co_return;
  }

  startup::OpenedPreferences openPreferences() {
    std::string folder = options_.preferencesFolder;
    if (folder.empty()) {
      folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
    }
    supportFolder_ = folder;
    auto opened = JsonFilePreferenceStore::open(folder);
    if (!opened.ok()) {
      notices_.preferencesUnusable(
          opened.error(), platform::JoinPath(folder, JsonFilePreferenceStore::kDefaultFileName));
      throw std::runtime_error("preference store unreadable");
    }
    notices_.watch(**opened, (*opened)->movedAsideName());
    return startup::OpenedPreferences{std::shared_ptr<PreferenceStore>(std::move(*opened)),
                                      std::make_shared<MaintenanceWrites>()};
  }

  startup::StartupDeps deps() {
    startup::StartupDeps d{executor_};
    d.showSplash = [this] { vm_.showSplash(); };
    d.initDesktopShell = [this] { return initDesktopShell(); };
    d.openPreferences = [this] { return openPreferences(); };
    d.runLegacyMigration = [this](startup::OpenedPreferences p) {
      // The roaming application-data and machine-wide data folders of earlier versions, where
      // the system names them.
      migration::LegacyFolders folders{supportFolder_,
                                       qEnvironmentVariable("APPDATA").toStdString(),
                                       qEnvironmentVariable("PROGRAMDATA").toStdString()};
      return migration::runDesktopLegacyMigrationIfNeeded(migration::MigrationDeps{
          *p.store, *p.writes, platform::SystemFileTree(), std::move(folders)});
    };
    d.resolveDeviceId = [](startup::OpenedPreferences p) {
      DeviceIdStorage storage;
      storage.read = [p](const std::string& key) { return p.store->getString(key).value_or(""); };
      // A failed save keeps the id in memory for this run; start-up goes on.
      storage.write = [p](const std::string& key, const std::string& value) {
        try {
          p.writes->run([&] { return p.store->setString(key, value); });
        } catch (const MaintenanceWriteBlocked&) {
        }
        return true;
      };
      return resolveDeviceImei(storage);
    };
    d.resolveApiEnvironment = [] {
      return resolveShellApiEnvironment(QCoreApplication::applicationVersion().toStdString());
    };
    d.readLoggedIn = [](const PreferenceStore& p) { return ShellSessionPrefs::readLoggedIn(p); };
    d.readLastNode = [](const PreferenceStore& p) {
      return startup::readLastNode(p, KorvixApiEnv::parse());
    };
    d.bootstrapGuest = [this](ShellApiEnvironment env, std::string id,
                              startup::OpenedPreferences p) {
      startup::ColdStartDeps c;
      auto label = std::make_shared<ApiTransportLabel>();
      c.sender = requestSender(label);
      c.transportLabel = label;
      c.diagnostics = providers::apiDiagnostics(connectDiag_, debugConsole());
      c.rateLimit = rateLimit_;
      c.networkType = [this] { return connectivity_.networkType(); };
      c.systemLocales = locales();
      c.secrets = secrets();
      c.serviceUnreachable = [this] { notices_.serviceUnreachable(); };
      if (!options_.apiBaseUrl.empty()) c.baseUrl = options_.apiBaseUrl;
      return startup::bootstrapGuestBeforeRunApp(std::move(env), std::move(id), std::move(p),
                                                 std::move(c));
    };
    d.showRoot = [this](startup::StartOverrides o) { showRoot(std::move(o)); };
    d.showFailure = [this](bool zh) { vm_.showFailure(zh, notices_.failureText(zh)); };
    d.allowClose = [this] { desktop_->setPreventClose(false); };
    d.systemLocales = [this] { return locales(); };
    return d;
  }

  std::shared_ptr<platform::SecretStore> secrets() {
    if (!secrets_) secrets_ = platform::OpenSecretStore("Korvix");
    return secrets_;
  }

  void showRoot(startup::StartOverrides overrides) {
    if (closed_) return;
    providers::ProviderPlatform platform{executor_};
    platform.engine = engine_platform_ ? engine_platform_ : absentEngine();
    platform.processClients = business::qtProcessHttpClients();
    platform.systemLocales = locales();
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
    platform.requestSender = [this](std::shared_ptr<ApiTransportLabel> label) {
      return requestSender(std::move(label));
    };
    providers_ =
        std::make_unique<providers::AppProviders>(std::move(platform), std::move(overrides));
    providers::AppProviders& p = *providers_;

    auto syncLocale = [this](l10n::AppLocale l) {
      vm_.setLocale(QString::fromUtf8(l10n::AppLocaleName(l)));
    };
    auto syncTheme = [this](theme::AppThemeMode m) {
      vm_.setTheme(m == theme::AppThemeMode::dark);
      dialogs_.setDark(m == theme::AppThemeMode::dark);
    };
    syncLocale(p.localeController().locale());
    syncTheme(p.themeMode().mode());
    subscriptions_.push_back(p.localeController().state().subscribe(syncLocale));
    subscriptions_.push_back(p.themeMode().state().subscribe(syncTheme));

    const startup::FirstSessionState& first = p.shellSessionInitialState();
    vm_.setSelectedNodeTitle(first.selected ? QString::fromStdString(first.selected->title)
                                            : QString());

    alert_ = std::make_unique<desktop::DesktopUserAlert>(desktopShellInvoke(),
                                                         std::make_shared<bool>(false), "Korvix");
    buildRecovery();
    buildDesktopShell();
    buildHome();
    // Made at once: the host reacts when the expired mark turns true, so a later one could miss
    // an expiry during the start-up.
    buildSessionExpiry();

    gate_ = startup::ShellLaunchGate::create(startup::LaunchGateDeps{
        [this] { return providers_->shellSession().state().bootstrapped; },
        [this] {
          const startup::FirstSessionState s = providers_->shellSession().state();
          return s.loggedIn || s.session.has_value();
        },
        [this] {
          return ShellSessionPrefs::readLoggedIn(providers_->sharedPreferences(),
                                                 providers_->apiEnvironment());
        },
        [this] { return notices_.watchRequest(providers_->shellSession().bootstrapShell()); }});
    subscriptions_.push_back(
        gate_->readyState().subscribe([this](bool r) { vm_.setGateReady(r); }));
    gate_->start();
    vm_.setGateReady(gate_->ready());
    vm_.setQuit([this] { requestQuit(); });
    vm_.setGateFirstFrame([this] {
      if (gate_) gate_->onFirstFrame();
    });

    vm_.setDialogs(&dialogs_);
    vm_.showRoot();
    // What start-up could not show: a mended settings file, no service, a full disk.
    notices_.attach([this](const notices::Notice& n) {
      if (home_ && providers_) {
        home_->toasts.show(
            {notices::noticeText(providers_->translations(), n), screens::AlertType::error});
      }
    });
    // A tunnel an earlier run left up (the host died while connected) is shown as it is.
    async::detach(
        p.connectionController().learnEngineAtStart(
            first.selected ? std::optional<std::string>(first.selected->key) : std::nullopt),
        nullptr);
    // The root answers close requests from now on: closing hides the window to the tray.
    desktop_->setPreventClose(true);
    QQuickWindow* w = rootWindow();
    QObject::connect(
        w, &QQuickWindow::frameSwapped, w,
        [this] {
          if (shell_ && !shellStarted_) {
            shellStarted_ = true;
            shell_->start();
            // Asked once per run, after the root's first frame.
            async::detach(alert_->requestPermission(), swallowed("notification permission"));
          }
        },
        Qt::SingleShotConnection);
  }

  // One call on "korvix/desktop_shell"; the reply is handed to the loop whatever thread it
  // arrives on. The app ignores what the host answers.
  desktop::DesktopShellInvoke desktopShellInvoke() {
    toolkit::BinaryMessenger* messenger = context_.messenger;
    std::shared_ptr<async::RemotePoster> loop = executor_.remote();
    return [messenger, loop](
               std::string method,
               toolkit::EncodableValue arguments) -> async::Task<toolkit::EncodableValue> {
      if (!messenger) return async::Task<toolkit::EncodableValue>::fromValue({});
      auto promise = std::make_shared<async::Promise<toolkit::EncodableValue>>();
      async::Task<toolkit::EncodableValue> reply = promise->task();
      auto answer = [promise, loop](toolkit::EncodableValue value) {
        loop->post([promise, value]() mutable { promise->setValue(std::move(value)); });
      };
      toolkit::MethodChannel(messenger, "korvix/desktop_shell")
          .InvokeMethod(method, arguments,
                        std::make_unique<toolkit::MethodResultFunctions>(
                            [answer](const toolkit::EncodableValue* v) {
                              answer(v ? *v : toolkit::EncodableValue());
                            },
                            [answer](const std::string&, const std::string&,
                                     const toolkit::EncodableValue*) { answer({}); },
                            [answer] { answer({}); }));
      return reply;
    };
  }

  // Tray "Quit" and Ctrl+Q: one quit at a time, through the quit coordinator.
  void requestQuit() {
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
    steps.exit = [this] { exitProcess(0); };
    async::detach(quit_.run(std::move(steps)), swallowed("quit"));
  }

  // The teardown could not confirm that the tunnel stopped: the window comes back and the user
  // decides. Only "Quit anyway" answers true.
  async::Task<bool> confirmQuit() {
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

  // The diagnostics export into the user's Downloads folder (a new temporary folder when that
  // cannot be resolved), with the engine's own diagnostics when it serves the channel.
  async::Task<std::optional<std::string>> shareDiagnostics() {
    root::DiagFolders folders;
    folders.downloads =
        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
    folders.temp = QDir::tempPath().toStdString();
    folders.openFolder = [](const std::string& folder) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
    };
    std::shared_ptr<business::MethodChannelKorvixEngine> channel =
        std::dynamic_pointer_cast<business::MethodChannelKorvixEngine>(engine_platform_);
    folders.readNativeLogs = [channel]() -> async::Task<std::string> {
      if (!channel) {
        return async::Task<std::string>::fromError(
            std::make_exception_ptr(async::MissingPluginException("no engine channel")));
      }
      return textOf(channel->invokeMethod("diagnosticLogs", {}));
    };
    return root::shareLatestDiagnostics(*providers_, std::move(folders));
  }

  static async::Task<std::string> textOf(async::Task<toolkit::EncodableValue> reply) {
    toolkit::EncodableValue value = co_await reply;
    if (const auto* text = value.GetIf<std::string>()) co_return *text;
    co_return std::string();
  }

  // The network recovery dialog over the connection controller's recovery; one at a time, shared
  // by the tray and the node picker.
  void buildRecovery() {
    providers::AppProviders& p = *providers_;
    recovery_ = std::make_unique<RecoveryHost>([&p] {
      shell::RecoverNetworkDialogDeps d{
          p.engine(), [&p]() -> const l10n::Translations& { return p.translations(); },
          [&p] { return p.connectionController().recoverDesktopNetwork(); }};
      return shell::RecoverNetworkDialogModel::create(std::move(d));
    });
  }

  // The real home page over the container's session and connection controllers, with the node
  // picker, the node latency, the free-time signal gate, the pop-up notice, the diagnostics
  // export, and the account, store and notice screens it opens.
  void buildHome() {
    providers::AppProviders& p = *providers_;
    home_ = std::make_unique<HomeBinding>(
        p, executor_, [&p] { return p.authSessionCoordinator().sessionExpired(); });
    HomeBinding& h = *home_;
    // The page holds back its launch notice and upgrade offer, and its radar, while the window is
    // hidden: it follows the desktop shell's visibility.
    if (shell_) {
      h.visible.set(shell_->windowVisible().value());
      h.subs.push_back(
          shell_->windowVisible().subscribe([&h](const bool& v) { h.visible.set(v); }));
    }
    h.screens = std::make_unique<AppScreens>(
        AppScreens::Deps{p, dialogs_, h.toasts, h.visible, screens::afterNextFrameOf(rootWindow()),
                         [this] { return home_ != nullptr; }});
    AppScreens& appScreens = *h.screens;
    shell::ShellConnectionController& connection = p.connectionController();
    ShellSessionController& session = p.sessionController();
    h.connection.set(homeConnectionOf(connection.record()));
    h.session.set(homeSessionOf(session.current()));
    h.elapsed.syncPhase(connection.record().effectivePhase());
    h.subs.push_back(connection.state().subscribe([&h](const shell::ShellConnectionState& r) {
      h.connection.set(homeConnectionOf(r));
      h.elapsed.syncPhase(r.effectivePhase());
    }));
    auto identity = std::make_shared<std::tuple<bool, std::string, bool>>();
    auto identityOf = [](const ShellSessionState& s) {
      return std::tuple<bool, std::string, bool>(
          s.canBrowseNodes(), s.session ? s.session->uid : std::string(), s.loggedIn);
    };
    *identity = identityOf(session.current());
    h.subs.push_back(session.watch([&h, this, identity, identityOf](const ShellSessionState& s) {
      h.session.set(homeSessionOf(s));
      vm_.setSelectedNodeTitle(s.selected ? QString::fromStdString(s.selected->title) : QString());
      auto next = identityOf(s);
      const bool changed = next != *identity;
      *identity = std::move(next);
      h.nodeList.onSessionChanged(changed);
    }));
    h.subs.push_back(p.localeController().state().subscribe(
        [&h](const l10n::AppLocale&) { h.nodeList.onLocaleChanged(); }));

    h.gate = shell::FreeTimeSignalGate::create(
        root::signalGateDeps(p, [&h](shell::SignalStopReason reason) {
          if (h.vm) h.vm->controller().onSignalStopped(reason);
        }));

    screens::ConnectionHooks hooks;
    hooks.activity = [&p] { return activityOf(p.connectionController().record()); };
    hooks.activeNodeKey = [&p] {
      return p.connectionController().record().activeNodeKey.value_or("");
    };
    hooks.reconnect = [&p](std::string key) {
      return p.connectionController().reconnect(std::move(key));
    };
    hooks.recoverNetwork = [this] { return recovery_->show(); };
    screens::NodePickerSession pickerSession;
    pickerSession.credentialGeneration = [&p] {
      return SessionTransactions::of(p.tokenStore()).credentialGeneration();
    };
    pickerSession.identityChanging = [&p] {
      return SessionTransactions::of(p.tokenStore()).identityChangeInProgress();
    };
    pickerSession.locale = [&p] { return p.localeController().locale(); };
    pickerSession.vipNow = [&p]() -> std::optional<bool> {
      const ShellSessionState& s = p.sessionController().current();
      if (!s.bootstrapped) return std::nullopt;
      return s.isVip();
    };
    pickerSession.isNetworkListError = [](const std::string& code) {
      return shell::isWindowsNetworkListError(code);
    };
    pickerSession.networkFailureLabel = [&p](std::string code) {
      return conflictLabel(p, std::move(code));
    };
    h.picker = std::make_unique<NodePickerHost>(
        [this, &h, hooks, pickerSession](bool vip, std::optional<NodeSummary> selected) {
          auto vm = std::make_unique<screens::NodePickerVm>(
              screens::NodePickerController::Deps{h.nodeList, h.latency, h.proxyMode, hooks,
                                                  pickerSession, executor_, nullptr},
              vip, std::move(selected));
          vm->setDark(vm_.dark());
          return vm;
        },
        [&h](QString text) {
          h.toasts.show({text.toStdString(), screens::AlertType::error});
        });

    screens::HomePageDeps d{.executor = executor_,
                            .connection = h.connection,
                            .session = h.session,
                            .windowVisible = h.visible};
    d.sessionExpired = [&p] { return p.authSessionCoordinator().sessionExpired(); };
    d.handlingExpiredSession = [&p] { return p.authSessionCoordinator().handlingUnauthorized(); };
    d.recoveryBlocked = [&p] { return p.authSessionCoordinator().recoveryBlocked(); };
    d.setRecoveryBlocked = [&p](bool b) { p.authFlags().authRecoveryBlocked.set(b); };
    d.connect = [&p](std::string key) { return p.connectionController().connect(std::move(key)); };
    d.disconnect = [&p] { return p.connectionController().disconnect(); };
    d.reconnect = [&p](std::string key) {
      return p.connectionController().reconnect(std::move(key));
    };
    d.bootstrapShell = [&p] { return p.sessionController().bootstrapShell(); };
    d.refreshUser = [&p] { return p.sessionController().refreshUser(); };
    d.pickNode = [&h](bool vip, std::optional<NodeSummary> selected) {
      return h.picker->pick(vip, std::move(selected));
    };
    d.selectNode = [&p](NodeSummary n) { p.sessionController().selectNode(std::move(n)); };
    d.credentialGeneration = [&p] {
      return static_cast<std::uint64_t>(
          SessionTransactions::of(p.tokenStore()).credentialGeneration());
    };
    d.identityChanging = [&p] {
      return SessionTransactions::of(p.tokenStore()).identityChangeInProgress();
    };
    d.prewarmNodes = [&h] { async::detach(h.nodeList.prewarm(), [](std::exception_ptr) {}); };
    d.fetchPop = [&p] { return p.notifyRepository().fetchPop(); };
    d.showNotice = [&h](NotifyPop pop) { h.pops.show(pop); };
    d.fetchUpgrade = [&p] { return p.systemRepository().fetchUpgrade(); };
    d.showUpgrade = [&appScreens](AppUpgradeInfo info) {
      return appScreens.showUpgrade(std::move(info));
    };
    d.signIn = [&appScreens] { return appScreens.signIn(); };
    d.openPremiumSheet = [&appScreens] { return appScreens.openPremiumSheet(); };
    d.nudgePayPoll = [&appScreens] { appScreens.nudgePayPoll(); };
    d.connectionErrorText = [&p](const std::string& code) {
      return shell::userFacingConnectionError(p.translations(), code);
    };
    d.offerDiagnostics = [](const std::string& code) {
      return diag::shouldPromptConnectDiagShare(code);
    };
    d.confirmDiagnostics = [&h, &p] {
      const l10n::Translations& t = p.translations();
      return h.confirm.ask(QString::fromStdString(t.about().shareConnectDiagPromptTitle()),
                           QString::fromStdString(t.about().shareConnectDiagPromptMessage()),
                           QString::fromStdString(t.about().shareConnectDiagConfirm()));
    };
    d.shareDiagnostics = [this] { return shareDiagnostics(); };
    d.afterNextFrame = screens::afterNextFrameOf(rootWindow());
    d.syncSignalGate = [&h](shell::ShellConnectionPhase phase) {
      if (h.gate) h.gate->sync(phase);
    };
    d.disposeSignalGate = [&h] {
      if (h.gate) h.gate->dispose();
    };
    d.toast = [&h](screens::CustomToast t) { h.toasts.show(std::move(t)); };
    d.notifyDesktop = [this](std::string body) {
      if (alert_) async::detach(alert_->notify(std::move(body)), swallowed("notification"));
    };
    d.text = [&p](const std::string& key) { return root::catalogueText(p.translations(), key); };
    d.diagSavedText = [&p](const std::string& file) {
      return p.translations().about().shareConnectDiagSaved(file);
    };

    screens::HomeVmDeps v{.page = d,
                          .elapsed = h.elapsed.state(),
                          .latency = &h.latency.stateCell(),
                          .notice = h.pops.state(),
                          .theme = p.themeMode().state(),
                          .locale = p.localeController().state()};
    v.dismissNotice = [&h] { h.pops.dismiss(); };
    v.openNoticeDetail = [&appScreens](screens::HomeNotice n) { appScreens.openNoticeDetail(n); };
    v.setTheme = [&p](theme::AppThemeMode m) { return p.themeMode().setMode(m); };
    v.changeLocale = [&p](l10n::AppLocale l) { return p.localeController().changeLocale(l); };
    v.deviceHeaders.readInput = [this, &p] {
      screens::DeviceHeaderInput in;
      in.appVersion = p.shellApiEnvironment().appVersion;
      in.deviceName = p.shellApiEnvironment().deviceName;
      in.deviceId = p.deviceImei();
      in.chinese = p.localeController().locale() == l10n::AppLocale::zhCn;
      return screens::withNetworkType(std::move(in), connectivity_.networkType());
    };
    v.deviceHeaders.copyToClipboard = [](std::string text) {
      QGuiApplication::clipboard()->setText(QString::fromStdString(text));
      return async::Task<void>::completed();
    };
    v.deviceHeaders.shareDiagnostics = d.shareDiagnostics;
    v.deviceHeaders.toast = d.toast;
    v.deviceHeaders.text = d.text;
    v.deviceHeaders.diagSavedText = d.diagSavedText;
    h.vm = std::make_unique<screens::HomeVm>(std::move(v));
    // The app back in the foreground after it was not: the page's resume step.
    auto wasActive =
        std::make_shared<bool>(QGuiApplication::applicationState() == Qt::ApplicationActive);
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, h.vm.get(),
                     [&h, wasActive](Qt::ApplicationState state) {
                       const bool active = state == Qt::ApplicationActive;
                       const bool resumed = active && !*wasActive;
                       *wasActive = active;
                       if (resumed && h.vm) h.vm->controller().onResumed();
                     });
    vm_.setHome(h.vm.get(), &h.placer, &h.confirm, &h.toastVm);
    vm_.setHosts(h.picker.get(), recovery_.get());
    vm_.setPaymentNotices(appScreens.paymentNotices());
    buildDrawer(hooks);
  }

  // The session-expired dialog over every screen, then the sign-in dialog when the user agrees.
  void buildSessionExpiry() {
    providers::AppProviders& p = *providers_;
    AuthSessionCoordinator* coordinator = p.authSessionCoordinator().real();
    if (!coordinator || !home_) return;
    expiry_ = makeSessionExpiryHosting(SessionExpiryHostingDeps{
        p.authFlags(), *coordinator, p.sessionController(),
        QtSessionExpiryUiDeps{
            dialogs_, home_->toasts, screens::afterNextFrameOf(rootWindow()),
            [this] { return rootWindow() != nullptr && vm_.phase() == QLatin1String("root"); },
            [this]() -> async::Task<void> {
              if (!home_ || !home_->screens) return async::Task<void>::completed();
              return home_->screens->signIn();
            },
            [&p] { return p.localeController().locale() == l10n::AppLocale::zhCn; }},
        nullptr});
  }

  // The side drawer: the account, every secondary screen, the routing rules page and the network
  // reset.
  void buildDrawer(const screens::ConnectionHooks& hooks) {
    providers::AppProviders& p = *providers_;
    HomeBinding& h = *home_;
    AppScreens& s = *h.screens;
    auto text = [&p](const std::string& key) { return root::catalogueText(p.translations(), key); };
    auto copy = [](std::string text) {
      QGuiApplication::clipboard()->setText(QString::fromStdString(text));
      return async::Task<void>::completed();
    };
    screens::DrawerVmDeps dd;
    dd.actions.signIn = [&s] { return s.signIn(); };
    dd.actions.logOut = [&s] { return s.logOut(); };
    dd.actions.changePassword = [&s] { return s.openChangePassword(); };
    dd.actions.openPremium = [&h] {
      return h.vm ? h.vm->controller().openPremium() : async::Task<void>::completed();
    };
    dd.actions.openNotifications = [&s] { return s.openNotifications(); };
    dd.actions.openInvitations = [this, &p, text] {
      return screens::showInvitationListDialog(screens::invitationDialogDeps(p, text), dialogs_);
    };
    dd.actions.openDevices = [this, &p, &h, text] {
      return screens::showDeviceManagementDialog(screens::deviceDialogDeps(p, h.toasts, text),
                                                 dialogs_);
    };
    dd.actions.openRoutingRules = [this, hooks] {
      openRoutingPage(hooks);
      return async::Task<void>::completed();
    };
    dd.actions.openPaymentRecords = [&s] { return s.openPaymentRecords(); };
    dd.actions.openFeedback = [&s] { return s.openFeedback(); };
    dd.actions.openContact = [this, &p, &h, text, copy](ContactInfo contact) {
      screens::ContactDialogDeps cd;
      cd.contact = std::move(contact);
      cd.launchExternalUrl = [&p](std::string link) {
        return p.launchExternalUrl(std::move(link));
      };
      cd.copyToClipboard = copy;
      cd.toasts = &h.toasts;
      cd.text = text;
      return screens::showContactDialog(std::move(cd), dialogs_);
    };
    dd.actions.openVersionInfo = [&s] { return s.openVersionInfo(); };
    dd.actions.recoverNetwork = [this] { return recovery_->show(); };
    dd.session = p.sessionController().state();
    dd.theme = p.themeMode().state();
    dd.locale = p.localeController().state();
    dd.copyToClipboard = copy;
    dd.toasts = &h.toasts;
    dd.text = text;
    h.drawer = std::make_unique<screens::DrawerVm>(std::move(dd));
    QObject::connect(h.vm.get(), &screens::HomeVm::drawerRequested, h.drawer.get(),
                     &screens::DrawerVm::openDrawer);
    QObject::connect(h.drawer.get(), &screens::DrawerVm::opened, h.vm.get(), [&h] {
      if (h.vm) h.vm->controller().onDrawerOpened();
    });
    vm_.setHomeDrawer(h.drawer.get());
    vm_.setRoutingPageClosed([this] {
      // QML may still be finishing the frame that drew it.
      if (home_ && home_->routingPage) home_->routingPage.release()->deleteLater();
    });
  }

  // The routing rules page on the navigator, one at a time.
  void openRoutingPage(const screens::ConnectionHooks& hooks) {
    if (!home_ || home_->routingPage) return;
    HomeBinding& h = *home_;
    h.routingPage = std::make_unique<screens::RoutingRulesVm>(h.routingRules, h.proxyMode, hooks);
    h.routingPage->setDark(vm_.dark());
    QObject::connect(
        h.routingPage.get(), &screens::RoutingRulesVm::failed, h.routingPage.get(), [this] {
          if (home_)
            home_->toasts.show(
                {providers_->translations().genericError(), screens::AlertType::error});
        });
    vm_.showRoutingPage(h.routingPage.get());
    // The page reads the stored mode and rules once it has drawn.
    screens::afterNextFrameOf(rootWindow())([this, page = QPointer<QObject>(h.routingPage.get())] {
      if (page && home_ && home_->routingPage.get() == page.data()) home_->routingPage->open();
    });
  }

  static async::Task<std::string> conflictLabel(providers::AppProviders& p, std::string code) {
    async::Task<business::NetworkConflictSnapshot> probing =
        shell::probeWindowsNetworkConflict(p.engine());
    business::NetworkConflictSnapshot snapshot = co_await probing;
    co_return shell::windowsNetworkFailureLabel(p.translations(), code, snapshot).value_or("");
  }

  void buildDesktopShell() {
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
  async::Task<void> openRecoveryDialog() override { return recovery_->show(); }
  void quit() override { requestQuit(); }
  void nudgePaymentPoll() override {
    if (home_ && home_->screens) home_->screens->nudgePayPoll();
  }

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
  std::shared_ptr<ApiRateLimit> rateLimit_ =
      std::make_shared<ApiRateLimit>([] { return std::chrono::steady_clock::now(); });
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
  std::unique_ptr<desktop::DesktopUserAlert> alert_;
  std::shared_ptr<startup::ShellLaunchGate> gate_;
  std::vector<async::Subscription> subscriptions_;
};

}  // namespace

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
