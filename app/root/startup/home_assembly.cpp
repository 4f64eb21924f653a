/*
 * Builds the home page and the drawer, node picker and routing rules view models around it, and
 * ties them to the container's session, connection and locale controllers. Controller state comes
 * in through subscriptions, is reduced to small page values and set on cells in `HomeBinding`,
 * which the page is given at construction. User actions go the other way, through lambdas in the
 * deps structs that call the controllers or open screens. Those lambdas hold references into the
 * one binding in `home_` and into the providers, so the order of building and tearing down
 * matters. The constructor builds the page first and the drawer last; the routing page is made
 * only when the drawer asks for it.
 */
#include "app/root/startup/home_assembly.h"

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
#include "app/root/startup/app_screens.h"
#include "app/root/startup/launch_gate.h"
#include "app/root/startup/root_hosts.h"
#include "app/root/startup/startup_core.h"
#include "app/root/startup/startup_vm.h"
#include "korvix/platform/secret_store.h"
#include "toolkit/method_channel.h"
#include "toolkit/method_result.h"

namespace korvix::app {

// The home page's values mirrored from the container's controllers, the node list and latency
// that the node chip and the picker show, the page's signal gate and notice, and its view model.
struct HomeBinding {
  // Members are initialised in declaration order and several take an earlier one: `nodeList` takes
  // `pages`, `latency` takes `prober`, `routingRules` takes `routingStore`, `toastVm` takes
  // `toasts`. Reordering the declarations would pass on objects not yet constructed. The scope
  // lambdas ask the token store and the controllers on each call, so the node list works with the
  // present credential generation and locale, not those at construction.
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
  // The teardown is spelled out because view models and lambdas point into the other members.
  // Whatever uses a member has to go before that member is disposed.
  ~HomeBinding() {
    // Subscriptions go first, so that a controller change during the teardown cannot reach a
    // lambda that writes into a half-dismantled binding.
    subs.clear();
    // The routing page was built on `routingRules` and `proxyMode`, and the drawer's actions refer
    // to `vm`, `screens` and `toasts`, so both leave while all of these still exist.
    routingPage.reset();
    drawer.reset();
    // Disposed here but destroyed only with the members: the page's deps keep a reference to this
    // object until `vm` is reset below.
    if (screens) screens->dispose();
    // The page first (it disposes its signal gate), then what the page showed.
    if (vm) vm->controller().dispose();
    vm.reset();
    picker.reset();
    // The page can already have disposed the gate through `disposeSignalGate`, so `dispose` may
    // run twice on the same gate. This call also covers a binding that never got a page.
    if (gate) gate->dispose();
    // These three wait until the page and the picker are gone, because the page reads the notice
    // and latency cells and the picker's view models are built on `nodeList` and `latency`.
    pops.dispose();
    latency.dispose();
    nodeList.dispose();
  }
  // The page is handed this cell and the next two rather than copies of their values, so they must
  // outlive `vm`. Being declared before it also gives that order.
  async::StateCell<screens::HomeConnection> connection;
  async::StateCell<screens::HomeSession> session;
  // Stays true when the deps carry no `windowVisible`, so the page then behaves as if its window
  // were shown.
  async::StateCell<bool> visible{true};
  // Driven by `syncPhase` with the effective phase, apart from the raw phase that goes into
  // `connection`.
  shell::ConnectionElapsedController elapsed;
  root::RepositoryPageSource pages;
  screens::NodeListController nodeList;
  root::ProbeLatencyProber prober;
  screens::NodeLatencyController latency;
  // One store for both the node picker and the routing rules page, so the two work on the same
  // proxy mode.
  screens::ProxyModeStore proxyMode;
  screens::RoutingRulesStore routingStore;
  screens::RoutingRulesController routingRules;
  screens::NotifyPopController pops;
  // Null until `buildHome` creates it, and created before the page; the page's hooks test it
  // before use.
  std::shared_ptr<shell::FreeTimeSignalGate> gate;
  // The queue shared by the page, the picker, the drawer's dialogs and the routing page. `toastVm`
  // is built on it, so it has to be declared first.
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
  // Every subscription to the controllers made for the page is kept here, so clearing this one
  // vector cuts the page off from them.
  std::vector<async::Subscription> subs;
};

namespace {

// `switching` wins over the phase: a record that is `connected` with `switching` set gives
// `switching`, not `connected`. A phase without a case of its own counts as idle.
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

// Keeps the raw phase and `switching` side by side instead of folding them together as
// `activityOf` does, so the page can tell them apart.
screens::HomeConnection homeConnectionOf(const shell::ShellConnectionState& r) {
  screens::HomeConnection c;
  c.phase = r.phase;
  c.switching = r.switching;
  c.errorCode = r.errorCode;
  c.activeNodeKey = r.activeNodeKey;
  return c;
}

// The derived flags are worked out here, once per session state, so the page sees them as they
// stood at that state and gets new ones with the next. The free-time label is made in both
// languages, which lets a language change pick the other one without a new session state.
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

}  // namespace

// The deps are moved into `d_` before the body runs, since `buildHome` reads everything through
// `d_`.
HomeAssembly::HomeAssembly(HomeAssemblyDeps deps) : d_(std::move(deps)) { buildHome(); }

// Defaulted here and not in the header because deleting `home_` needs the complete `HomeBinding`,
// which is defined in this source file.
HomeAssembly::~HomeAssembly() = default;

// Drops the controller subscriptions only. The view models stay alive and keep the last values
// they were given, and their signal connections remain.
void HomeAssembly::stopWatching() {
  if (home_) home_->subs.clear();
}

// Null when there is no binding or its screens are not made yet, so a caller has to check.
AppScreens* HomeAssembly::screens() const { return home_ ? home_->screens.get() : nullptr; }

// Has no null case, unlike `screens()`: call it only while the binding exists.
screens::ToastQueue& HomeAssembly::toasts() { return home_->toasts; }

// The real home page over the container's session and connection controllers, with the node
// picker, the node latency, the free-time signal gate, the pop-up notice, the diagnostics
// export, and the account, store and notice screens it opens.
void HomeAssembly::buildHome() {
  // Captured by reference in lambdas that last as long as the binding, so the providers must
  // outlive this object.
  providers::AppProviders& p = d_.providers;
  home_ = std::make_unique<HomeBinding>(
      p, d_.executor, [&p] { return p.authSessionCoordinator().sessionExpired(); });
  // The lambdas below keep this reference after the function returns. It stays valid because the
  // binding lives on the heap and `home_` owns it.
  HomeBinding& h = *home_;
  // The page holds back its launch notice and upgrade offer, and its radar, while the window is
  // hidden: it follows the desktop shell's visibility.
  if (d_.windowVisible) {
    // The present value is copied before subscribing, so a window that is already hidden counts as
    // hidden from the start and not only after its next change.
    h.visible.set(d_.windowVisible->value());
    h.subs.push_back(d_.windowVisible->subscribe([&h](const bool& v) { h.visible.set(v); }));
  }
  // Made before the page and the drawer, whose actions capture a reference to it. The last
  // argument lets the screens ask whether the binding still exists.
  h.screens = std::make_unique<AppScreens>(AppScreens::Deps{p, d_.dialogs, h.toasts, h.visible,
                                                            screens::afterNextFrameOf(d_.window),
                                                            [this] { return home_ != nullptr; }});
  AppScreens& appScreens = *h.screens;
  shell::ShellConnectionController& connection = p.connectionController();
  ShellSessionController& session = p.sessionController();
  // The cells are filled by hand from the current records, so the view models built further down
  // start with real values even if no change ever follows.
  h.connection.set(homeConnectionOf(connection.record()));
  h.session.set(homeSessionOf(session.current()));
  h.elapsed.syncPhase(connection.record().effectivePhase());
  h.subs.push_back(connection.state().subscribe([&h](const shell::ShellConnectionState& r) {
    h.connection.set(homeConnectionOf(r));
    h.elapsed.syncPhase(r.effectivePhase());
  }));
  // The part of the session that decides which nodes can be listed: browse right, user id and
  // login state. It is shared with the subscription so the previous value survives between calls.
  // For example, going from (true, "g1", false) to (true, "g1", true) is a change of identity,
  // while picking another node leaves the tuple equal.
  auto identity = std::make_shared<std::tuple<bool, std::string, bool>>();
  auto identityOf = [](const ShellSessionState& s) {
    return std::tuple<bool, std::string, bool>(
        s.canBrowseNodes(), s.session ? s.session->uid : std::string(), s.loggedIn);
  };
  *identity = identityOf(session.current());
  h.subs.push_back(session.watch([&h, this, identity, identityOf](const ShellSessionState& s) {
    h.session.set(homeSessionOf(s));
    // With no node selected the title is cleared, so the last node's name does not linger.
    d_.vm.setSelectedNodeTitle(s.selected ? QString::fromStdString(s.selected->title) : QString());
    auto next = identityOf(s);
    // Compared before the stored identity is overwritten; the other way round the two would be
    // equal every time.
    const bool changed = next != *identity;
    *identity = std::move(next);
    // Told of every session state, with the flag separating a new identity from a lesser update
    // such as the selected node.
    h.nodeList.onSessionChanged(changed);
  }));
  h.subs.push_back(p.localeController().state().subscribe(
      [&h](const l10n::AppLocale&) { h.nodeList.onLocaleChanged(); }));

  // The gate exists before the page does and outlasts it in the teardown, so its stop callback has
  // to test `h.vm`.
  h.gate = shell::FreeTimeSignalGate::create(
      root::signalGateDeps(p, [&h](shell::SignalStopReason reason) {
        if (h.vm) h.vm->controller().onSignalStopped(reason);
      }));

  // Passed on by value to the picker and the routing page, so both reconnect through the same
  // controller. Each hook reads the connection record when called, not now.
  screens::ConnectionHooks hooks;
  hooks.activity = [&p] { return activityOf(p.connectionController().record()); };
  hooks.activeNodeKey = [&p] {
    return p.connectionController().record().activeNodeKey.value_or("");
  };
  hooks.reconnect = [&p](std::string key) {
    return p.connectionController().reconnect(std::move(key));
  };
  hooks.recoverNetwork = [this] { return d_.recovery.show(); };
  screens::NodePickerSession pickerSession;
  pickerSession.credentialGeneration = [&p] {
    return SessionTransactions::of(p.tokenStore()).credentialGeneration();
  };
  pickerSession.identityChanging = [&p] {
    return SessionTransactions::of(p.tokenStore()).identityChangeInProgress();
  };
  pickerSession.locale = [&p] { return p.localeController().locale(); };
  // Three answers: no value until the session is bootstrapped, then true or false. The picker can
  // thus tell "not known yet" from "not a VIP".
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
  // The host receives a factory, and each call to it makes a new view model. The hooks and session
  // callbacks are captured by value because the locals they come from end with this function,
  // while the node list, latency and proxy mode are shared through the binding.
  h.picker = std::make_unique<NodePickerHost>(
      [this, &h, hooks, pickerSession](bool vip, std::optional<NodeSummary> selected) {
        auto vm = std::make_unique<screens::NodePickerVm>(
            screens::NodePickerController::Deps{h.nodeList, h.latency, h.proxyMode, hooks,
                                                pickerSession, d_.executor, nullptr},
            vip, std::move(selected));
        // The theme is read when the picker is made, so it opens in the look the app has at that
        // moment.
        vm->setDark(d_.vm.dark());
        return vm;
      },
      [&h](QString text) {
        h.toasts.show({text.toStdString(), screens::AlertType::error});
      });

  // Holds the binding's cells themselves, so later changes made by the subscriptions reach the
  // page without going through this struct again.
  screens::HomePageDeps d{.executor = d_.executor,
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
  // Runs detached with an empty error handler: a failed prewarm is dropped here and neither delays
  // the page nor shows a toast.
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
  // The texts are looked up when the question is asked, so the dialog follows a language change
  // made after the page was built.
  d.confirmDiagnostics = [&h, &p] {
    const l10n::Translations& t = p.translations();
    return h.confirm.ask(QString::fromStdString(t.about().shareConnectDiagPromptTitle()),
                         QString::fromStdString(t.about().shareConnectDiagPromptMessage()),
                         QString::fromStdString(t.about().shareConnectDiagConfirm()));
  };
  d.shareDiagnostics = d_.shareDiagnostics;
  d.afterNextFrame = screens::afterNextFrameOf(d_.window);
  // The page reports its phase changes here and the gate decides what to do with them; the page
  // never holds the gate itself.
  d.syncSignalGate = [&h](shell::ShellConnectionPhase phase) {
    if (h.gate) h.gate->sync(phase);
  };
  d.disposeSignalGate = [&h] {
    if (h.gate) h.gate->dispose();
  };
  d.toast = [&h](screens::CustomToast t) { h.toasts.show(std::move(t)); };
  d.notifyDesktop = d_.notifyDesktop;
  d.text = [&p](const std::string& key) { return root::catalogueText(p.translations(), key); };
  d.diagSavedText = [&p](const std::string& file) {
    return p.translations().about().shareConnectDiagSaved(file);
  };

  // `d` is copied, not moved, because its diagnostics, toast and text callbacks are reused for the
  // device headers below.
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
  // Collected afresh on each call, so the headers carry the current language and network type
  // rather than those at start.
  v.deviceHeaders.readInput = [this, &p] {
    screens::DeviceHeaderInput in;
    in.appVersion = p.shellApiEnvironment().appVersion;
    in.deviceName = p.shellApiEnvironment().deviceName;
    in.deviceId = p.deviceImei();
    in.chinese = p.localeController().locale() == l10n::AppLocale::zhCn;
    return screens::withNetworkType(std::move(in), d_.networkType());
  };
  // The clipboard is set synchronously; the finished task only fits the asynchronous signature.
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
  // The view model is the context object, so Qt drops this connection when the page is destroyed
  // and the captured binding is not touched after that.
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, h.vm.get(),
                   [&h, wasActive](Qt::ApplicationState state) {
                     const bool active = state == Qt::ApplicationActive;
                     // Only the step from not active to active counts. Active, inactive, active
                     // gives one resume, and since `wasActive` starts from the present state, an
                     // app that is already active does not get one for a repeated active signal.
                     const bool resumed = active && !*wasActive;
                     *wasActive = active;
                     if (resumed && h.vm) h.vm->controller().onResumed();
                   });
  // The root view model gets plain pointers here and below; the binding, the deps and the screens
  // keep the ownership.
  d_.vm.setHome(h.vm.get(), &h.placer, &h.confirm, &h.toastVm);
  d_.vm.setHosts(h.picker.get(), &d_.recovery);
  d_.vm.setPaymentNotices(appScreens.paymentNotices());
  // Last, because the drawer connects to `h.vm` and uses the screens, which both have to exist by
  // now.
  buildDrawer(hooks);
}

// The side drawer: the account, every secondary screen, the routing rules page and the network
// reset.
void HomeAssembly::buildDrawer(const screens::ConnectionHooks& hooks) {
  providers::AppProviders& p = d_.providers;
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
  // Goes through the page's controller instead of calling the screens directly, so the drawer and
  // the page share one way to the premium sheet. Without a page it completes at once.
  dd.actions.openPremium = [&h] {
    return h.vm ? h.vm->controller().openPremium() : async::Task<void>::completed();
  };
  dd.actions.openNotifications = [&s] { return s.openNotifications(); };
  // The dialog's deps are built at each opening, not when the drawer is wired.
  dd.actions.openInvitations = [this, &p, text] {
    return screens::showInvitationListDialog(screens::invitationDialogDeps(p, text), d_.dialogs);
  };
  dd.actions.openDevices = [this, &p, &h, text] {
    return screens::showDeviceManagementDialog(screens::deviceDialogDeps(p, h.toasts, text),
                                               d_.dialogs);
  };
  // `hooks` is captured by value because the parameter refers to a local of `buildHome`, which is
  // gone when the user opens the page. The task completes as soon as the page is put up, not when
  // it is closed.
  dd.actions.openRoutingRules = [this, hooks] {
    openRoutingPage(hooks);
    return async::Task<void>::completed();
  };
  dd.actions.openPaymentRecords = [&s] { return s.openPaymentRecords(); };
  dd.actions.openFeedback = [&s] { return s.openFeedback(); };
  // The contact details come with each call, so the dialog shows what the drawer holds at that
  // moment. `text` and `copy` are captured by value as they are locals.
  dd.actions.openContact = [this, &p, &h, text, copy](ContactInfo contact) {
    screens::ContactDialogDeps cd;
    cd.contact = std::move(contact);
    cd.launchExternalUrl = [&p](std::string link) { return p.launchExternalUrl(std::move(link)); };
    cd.copyToClipboard = copy;
    cd.toasts = &h.toasts;
    cd.text = text;
    return screens::showContactDialog(std::move(cd), d_.dialogs);
  };
  dd.actions.openVersionInfo = [&s] { return s.openVersionInfo(); };
  dd.actions.recoverNetwork = [this] { return d_.recovery.show(); };
  dd.session = p.sessionController().state();
  dd.theme = p.themeMode().state();
  dd.locale = p.localeController().state();
  dd.copyToClipboard = copy;
  dd.toasts = &h.toasts;
  dd.text = text;
  h.drawer = std::make_unique<screens::DrawerVm>(std::move(dd));
  // The two connections form a loop between page and drawer: the page's request opens the drawer,
  // and the drawer's `opened` signal tells the page's controller that it is up.
  QObject::connect(h.vm.get(), &screens::HomeVm::drawerRequested, h.drawer.get(),
                   &screens::DrawerVm::openDrawer);
  QObject::connect(h.drawer.get(), &screens::DrawerVm::opened, h.vm.get(), [&h] {
    if (h.vm) h.vm->controller().onDrawerOpened();
  });
  d_.vm.setHomeDrawer(h.drawer.get());
  // `release()` empties the slot at once, so the page can be opened again straight away, while
  // `deleteLater` leaves the old object alive until control returns to the event loop.
  d_.vm.setRoutingPageClosed([this] {
    // QML may still be finishing the frame that drew it.
    if (home_ && home_->routingPage) home_->routingPage.release()->deleteLater();
  });
}

// The routing rules page on the navigator, one at a time.
void HomeAssembly::openRoutingPage(const screens::ConnectionHooks& hooks) {
  // A second request while a page is up is ignored. The slot is freed by the callback given to
  // `setRoutingPageClosed`; without that the page could be opened only once.
  if (!home_ || home_->routingPage) return;
  HomeBinding& h = *home_;
  h.routingPage = std::make_unique<screens::RoutingRulesVm>(h.routingRules, h.proxyMode, hooks);
  h.routingPage->setDark(d_.vm.dark());
  // The page is both sender and context, so the connection ends with it. The message is taken from
  // the translations at the time of the failure.
  QObject::connect(h.routingPage.get(), &screens::RoutingRulesVm::failed, h.routingPage.get(),
                   [this] {
                     if (home_)
                       home_->toasts.show(
                           {d_.providers.translations().genericError(), screens::AlertType::error});
                   });
  d_.vm.showRoutingPage(h.routingPage.get());
  // The page reads the stored mode and rules once it has drawn.
  screens::afterNextFrameOf(d_.window)([this, page = QPointer<QObject>(h.routingPage.get())] {
    // The page may be gone by the next frame. `QPointer` turns null if it was deleted, and the
    // comparison catches one that was closed but still awaits deletion. If page A is closed and B
    // opened before the frame, A's callback finds B in the slot and does nothing, and B's own
    // callback opens B.
    if (page && home_ && home_->routingPage.get() == page.data()) home_->routingPage->open();
  });
}

// A coroutine that takes `code` by value, so the string lives in its frame across the wait. `p` is
// only a reference and must stay valid until the probe has finished.
async::Task<std::string> HomeAssembly::conflictLabel(providers::AppProviders& p, std::string code) {
  async::Task<business::NetworkConflictSnapshot> probing =
      shell::probeWindowsNetworkConflict(p.engine());
  business::NetworkConflictSnapshot snapshot = co_await probing;
  // The label depends on both the error code and what the probe found; when there is none for that
  // pair, the caller gets an empty string instead of an error.
  co_return shell::windowsNetworkFailureLabel(p.translations(), code, snapshot).value_or("");
}

}  // namespace korvix::app
