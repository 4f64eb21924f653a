// The home page over the container: the values it mirrors, the node picker, the free-time signal
// gate, the diagnostics export and the screens it opens.
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <memory>
#include <tuple>

#include "app/async/combinators.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/app_instance.h"
#include "app/root/startup/home_binding.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/shell/debug/connect_diag.h"
#include "app/shell/recovery/network_conflict.h"
#include "toolkit/method_channel.h"

namespace korvix::app {
namespace {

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

screens::HomeSession homeSessionOf(const business::ShellSessionState& s) {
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

async::Task<std::string> textOf(async::Task<toolkit::EncodableValue> reply) {
  toolkit::EncodableValue value = co_await reply;
  if (const auto* text = value.GetIf<std::string>()) co_return *text;
  co_return std::string();
}

async::Task<std::string> conflictLabel(providers::AppProviders& p, std::string code) {
  async::Task<business::NetworkConflictSnapshot> probing =
      shell::probeWindowsNetworkConflict(p.engine());
  business::NetworkConflictSnapshot snapshot = co_await probing;
  co_return shell::windowsNetworkFailureLabel(p.translations(), code, snapshot).value_or("");
}

}  // namespace

HomeBinding::HomeBinding(providers::AppProviders& p, async::Executor& ex,
                         std::function<bool()> sessionExpired)
    : elapsed(ex),
      pages(p.nodeRepository()),
      nodeList(
          pages,
          screens::NodeListScope{
              [&p] {
                return business::SessionTransactions::of(p.tokenStore()).credentialGeneration();
              },
              [&p] {
                return business::SessionTransactions::of(p.tokenStore()).identityChangeInProgress();
              },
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

HomeBinding::~HomeBinding() {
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

// The diagnostics export into the user's Downloads folder (a new temporary folder when that
// cannot be resolved), with the engine's own diagnostics when it serves the channel.
async::Task<std::optional<std::string>> QmlAppInstance::shareDiagnostics() {
  root::DiagFolders folders;
  folders.downloads =
      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
  folders.temp = QDir::tempPath().toStdString();
  folders.openFolder = [](const std::string& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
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

// The real home page over the container's session and connection controllers, with the node
// picker, the node latency, the free-time signal gate, the pop-up notice, the diagnostics
// export, and the account, store and notice screens it opens.
void QmlAppInstance::buildHome() {
  providers::AppProviders& p = *providers_;
  home_ = std::make_unique<HomeBinding>(
      p, executor_, [&p] { return p.authSessionCoordinator().sessionExpired(); });
  HomeBinding& h = *home_;
  // The page holds back its launch notice and upgrade offer, and its radar, while the window is
  // hidden: it follows the desktop shell's visibility.
  if (shell_) {
    h.visible.set(shell_->windowVisible().value());
    h.subs.push_back(shell_->windowVisible().subscribe([&h](const bool& v) { h.visible.set(v); }));
  }
  h.screens = std::make_unique<AppScreens>(AppScreens::Deps{p, dialogs_, h.toasts, h.visible,
                                                            screens::afterNextFrameOf(rootWindow()),
                                                            [this] { return home_ != nullptr; }});
  AppScreens& appScreens = *h.screens;
  shell::ShellConnectionController& connection = p.connectionController();
  business::ShellSessionController& session = p.sessionController();
  h.connection.set(homeConnectionOf(connection.record()));
  h.session.set(homeSessionOf(session.current()));
  h.elapsed.syncPhase(connection.record().effectivePhase());
  h.subs.push_back(connection.state().subscribe([&h](const shell::ShellConnectionState& r) {
    h.connection.set(homeConnectionOf(r));
    h.elapsed.syncPhase(r.effectivePhase());
  }));
  auto identity = std::make_shared<std::tuple<bool, std::string, bool>>();
  auto identityOf = [](const business::ShellSessionState& s) {
    return std::tuple<bool, std::string, bool>(
        s.canBrowseNodes(), s.session ? s.session->uid : std::string(), s.loggedIn);
  };
  *identity = identityOf(session.current());
  h.subs.push_back(session.watch([&h, this, identity,
                                  identityOf](const business::ShellSessionState& s) {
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
    return business::SessionTransactions::of(p.tokenStore()).credentialGeneration();
  };
  pickerSession.identityChanging = [&p] {
    return business::SessionTransactions::of(p.tokenStore()).identityChangeInProgress();
  };
  pickerSession.locale = [&p] { return p.localeController().locale(); };
  pickerSession.vipNow = [&p]() -> std::optional<bool> {
    const business::ShellSessionState& s = p.sessionController().current();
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
      [this, &h, hooks, pickerSession](bool vip, std::optional<business::NodeSummary> selected) {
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

  h.roles = std::make_unique<HomePageRoles>(
      p, h,
      HomePageRoles::Window{
          screens::afterNextFrameOf(rootWindow()), [this] { return shareDiagnostics(); },
          [this](std::string body) {
            if (alert_) {
              async::detach(alert_->notify(std::move(body)), swallowed("notification"));
            }
          }});
  HomePageRoles& roles = *h.roles;
  screens::HomePageDeps d{executor_, h.connection, h.session, h.visible, roles,
                          roles,     roles,        roles,     roles};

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
  v.deviceHeaders.shareDiagnostics = [&roles] { return roles.shareDiagnostics(); };
  v.deviceHeaders.toast = [&roles](screens::CustomToast t) { roles.toast(std::move(t)); };
  v.deviceHeaders.text = [&roles](const std::string& key) { return roles.text(key); };
  v.deviceHeaders.diagSavedText = [&roles](const std::string& file) {
    return roles.diagSavedText(file);
  };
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

}  // namespace korvix::app
