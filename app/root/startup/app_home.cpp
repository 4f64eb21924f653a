// The home page over the container: the values it mirrors, the node picker, the free-time signal
// gate, the diagnostics export and the screens it opens. The binding's constructor makes them in
// that order.
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <memory>
#include <tuple>

#include "app/async/combinators.h"
#include "app/business/connectivity/connectivity_types.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/app_parts.h"
#include "app/root/startup/startup_vm.h"
#include "app/root/startup/home_binding.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/shell/debug/connect_diag.h"
#include "toolkit/method_channel.h"

namespace korvix::app {
namespace {

// Copies the container's connection and session state into plain values for the home page and
// keeps them current by subscription. State flows from the controllers into cells held by the
// binding and on to the page's view model; the page's actions go back through one roles object.
// The constructor fills the cells first and makes the view model near the end, because that model
// takes the cells and the roles. Callbacks hold the binding, the seat and the container by
// reference, so the seat and the container must outlive it. The destructor stops the subscriptions
// before it takes down what they feed.
screens::HomeConnection homeConnectionOf(const shell::ShellConnectionState& r) {
  screens::HomeConnection c;
  c.phase = r.phase;
  c.switching = r.switching;
  c.errorCode = r.errorCode;
  c.activeNodeKey = r.activeNodeKey;
  return c;
}

// The answers are worked out at copy time, so the result is a snapshot and has to be made anew for
// each session change. Both free-time labels are filled in (false gives English, true Chinese),
// because a language change does not set this value again.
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

// A reply that holds anything but a string gives an empty string. The task is taken by value so
// that the coroutine's frame owns it while it waits.
async::Task<std::string> textOf(async::Task<toolkit::EncodableValue> reply) {
  toolkit::EncodableValue value = co_await reply;
  if (const auto* text = value.GetIf<std::string>()) co_return *text;
  co_return std::string();
}

// The diagnostics export into the user's Downloads folder (a new temporary folder when that
// cannot be resolved), with the engine's own diagnostics when it serves the channel.
async::Task<std::optional<std::string>> shareDiagnostics(const RootSeat& seat,
                                                         providers::AppProviders& p) {
  root::DiagFolders folders;
  folders.downloads =
      QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString();
  folders.temp = QDir::tempPath().toStdString();
  folders.openFolder = [](const std::string& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
  };
  // The cast gives null when the seat's engine is another kind of platform; the reader below turns
  // that into a failed task.
  std::shared_ptr<business::MethodChannelKorvixEngine> channel =
      std::dynamic_pointer_cast<business::MethodChannelKorvixEngine>(seat.engine);
  // Holds the channel by shared pointer, since the read may come after this function has returned.
  // The lambda is not a coroutine itself: it uses its capture before it returns, so the task does
  // not depend on the lambda's lifetime.
  folders.readNativeLogs = [channel]() -> async::Task<std::string> {
    if (!channel) {
      return async::Task<std::string>::fromError(
          std::make_exception_ptr(async::MissingPluginException("no engine channel")));
    }
    return textOf(channel->invokeMethod("diagnosticLogs", {}));
  };
  return root::shareLatestDiagnostics(p, std::move(folders));
}

}  // namespace

// Several members are built on others in this list: nodeList on pages, latency on prober,
// routingRules on routingStore, toastVm on toasts. Members initialise in the order the class
// declares them, whatever the order here, so each must stay declared after the one it uses.
HomeBinding::HomeBinding(const RootSeat& seat, providers::AppProviders& p, RecoveryHost& recovery,
                         DesktopShellPart& shell)
    : elapsed(seat.executor),
      pages(p.nodeRepository()),
      nodeList(
          pages,
          screens::NodeListScope{
              [&p] {
                // The scope holds functions, not values: the node list asks at the time of use and
                // so sees a login or language change made after this constructor.
                return business::SessionTransactions::of(p.tokenStore()).credentialGeneration();
              },
              [&p] {
                return business::SessionTransactions::of(p.tokenStore()).identityChangeInProgress();
              },
              [&p] { return p.sessionController().current().canBrowseNodes(); },
              [&p] { return p.localeController().locale(); }}),
      prober(root::engineLatencyProbe(p), seat.executor),
      latency(prober, seat.executor),
      proxyMode(p.sharedPreferences(), p.writes()),
      routingStore(p.sharedPreferences(), p.writes()),
      routingRules(routingStore),
      pops(seat.executor),
      toasts(seat.executor, [&p] { return p.authSessionCoordinator().sessionExpired(); }),
      toastVm(toasts),
      hooks(
          p, [&recovery] { return recovery.show(); }, root::ShellConnectionHooks::Fallback::none),
      pickerSession(p) {
  // The page holds back its launch notice and upgrade offer, and its radar, while the window is
  // hidden: it follows the desktop shell's visibility.
  async::StateCell<bool>& shown = shell.host().windowVisible();
  // Sets the present value first, so that the parts made below start with the right visibility
  // even if it does not change again.
  visible.set(shown.value());
  subs.push_back(shown.subscribe([this](const bool& v) { visible.set(v); }));
  screens = std::make_unique<AppScreens>(
      AppScreens::Deps{p, seat.dialogs, toasts, visible,
                       screens::afterNextFrameOf(seat.rootWindow()), [this] { return mounted; }});
  // Must run before makeVm, so that the page's first read finds the real connection and session.
  mirrorControllers(seat, p);
  // The gate is made before the view model and disposed after it, so its callback has to check vm
  // for null.
  gate = shell::FreeTimeSignalGate::create(
      root::signalGateDeps(p, [this](shell::SignalStopReason reason) {
        if (vm) vm->controller().onSignalStopped(reason);
      }));
  picker = makePicker(seat, p);
  // Takes *this while the constructor is still running: the gate and the picker exist by now, but
  // vm is still null.
  roles = std::make_unique<HomePageRoles>(
      p, *this,
      HomePageRoles::Window{screens::afterNextFrameOf(seat.rootWindow()),
                            [&seat, &p] { return shareDiagnostics(seat, p); },
                            [&seat, &shell](std::string body) {
                              // Nobody waits for the notification; a failure goes to the seat's
                              // handler under this name.
                              async::detach(shell.alert().notify(std::move(body)),
                                            seat.swallowed("notification"));
                            },
                            [&seat] { return seat.connectivity.networkType(); }});
  // Comes after the roles, which makeVm dereferences, and before followApplicationState, which
  // uses vm as its connection's context.
  vm = makeVm(seat, p);
  followApplicationState();
}

HomeBinding::~HomeBinding() {
  // Set first, so that the check given to the screens already answers false during the rest of the
  // teardown.
  mounted = false;
  // From here on no controller change can reach the node list, the elapsed time or the cells while
  // they are taken down.
  subs.clear();
  if (screens) screens->dispose();
  // The page first (it disposes its signal gate), then what the page showed.
  if (vm) vm->controller().dispose();
  vm.reset();
  // The picker builds its view models over nodeList and latency, so it goes before those are
  // disposed.
  picker.reset();
  if (gate) gate->dispose();
  pops.dispose();
  latency.dispose();
  nodeList.dispose();
}

// The page's connection and session values mirror the container's controllers; the node list
// follows the identity and the language.
void HomeBinding::mirrorControllers(const RootSeat& seat, providers::AppProviders& p) {
  shell::ShellConnectionController& connection = p.connectionController();
  business::ShellSessionController& session = p.sessionController();
  // The locals above hide the members of the same name, so the cells need this-> here and in the
  // callbacks.
  this->connection.set(homeConnectionOf(connection.record()));
  this->session.set(homeSessionOf(session.current()));
  elapsed.syncPhase(connection.record().effectivePhase());
  subs.push_back(connection.state().subscribe([this](const shell::ShellConnectionState& r) {
    this->connection.set(homeConnectionOf(r));
    elapsed.syncPhase(r.effectivePhase());
  }));
  // The last identity seen is shared, so that copies of the callback compare against the same
  // value.
  auto identity = std::make_shared<std::tuple<bool, std::string, bool>>();
  // Browse right, user id and login flag make up the identity; without a session the id is empty.
  // Choosing another node leaves (true, "u1", true) as it was, so changed is false; a switch to
  // user "u2" makes it true.
  auto identityOf = [](const business::ShellSessionState& s) {
    return std::tuple<bool, std::string, bool>(
        s.canBrowseNodes(), s.session ? s.session->uid : std::string(), s.loggedIn);
  };
  *identity = identityOf(session.current());
  StartupVm& window = seat.vm;
  subs.push_back(session.watch([this, &window, identity,
                                identityOf](const business::ShellSessionState& s) {
    this->session.set(homeSessionOf(s));
    window.setSelectedNodeTitle(s.selected ? QString::fromStdString(s.selected->title) : QString());
    auto next = identityOf(s);
    const bool changed = next != *identity;
    *identity = std::move(next);
    // Called on each session change, even with the same identity; the flag tells the list which
    // case it is.
    nodeList.onSessionChanged(changed);
  }));
  subs.push_back(p.localeController().state().subscribe(
      [this](const l10n::AppLocale&) { nodeList.onLocaleChanged(); }));
}

// The node picker sheet over the node list and latency, the proxy mode and the connection.
std::unique_ptr<NodePickerHost> HomeBinding::makePicker(const RootSeat& seat,
                                                        providers::AppProviders& /*p*/) {
  // The host keeps two callbacks: one makes a new view model per call over the shared list,
  // latency and proxy mode, the other shows the picker's text as an error toast.
  return std::make_unique<NodePickerHost>(
      [this, &seat](bool vip, std::optional<business::NodeSummary> selected) {
        auto vm = std::make_unique<screens::NodePickerVm>(
            screens::NodePickerController::Deps{nodeList, latency, proxyMode, hooks, pickerSession,
                                                seat.executor, nullptr},
            vip, std::move(selected));
        // The theme is read when the view model is made, not when the host is.
        vm->setDark(seat.vm.dark());
        return vm;
      },
      [this](QString text) {
        toasts.show({text.toStdString(), screens::AlertType::error});
      });
}

// The page's view model over its roles, with the notice banner, the theme and language and the
// device headers dialog.
std::unique_ptr<screens::HomeVm> HomeBinding::makeVm(const RootSeat& seat,
                                                     providers::AppProviders& p) {
  // One object fills all the role interfaces below, so it must outlive the view model.
  HomePageRoles& r = *roles;
  screens::HomePageDeps d{.executor = seat.executor,
                          .connection = connection,
                          .session = session,
                          .windowVisible = visible,
                          .connectionControl = r,
                          .sessionControl = r,
                          .nodes = r,
                          .navigation = r,
                          .feedback = r};
  screens::HomeVmDeps v{.page = d,
                        .elapsed = elapsed.state(),
                        .latency = &latency.stateCell(),
                        .notice = pops.state(),
                        .theme = p.themeMode().state(),
                        .locale = p.localeController().state(),
                        .appearance = r,
                        .notices = r,
                        .deviceHeaders = r};
  return std::make_unique<screens::HomeVm>(std::move(v));
}

// The app back in the foreground after it was not: the page's resume step.
void HomeBinding::followApplicationState() {
  // Starts from the present state: an app started in the background counts its first activation as
  // a resume, one started in front does not.
  auto wasActive =
      std::make_shared<bool>(QGuiApplication::applicationState() == Qt::ApplicationActive);
  // With vm as the context object, Qt drops the connection when the view model is destroyed.
  QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, vm.get(),
                   [this, wasActive](Qt::ApplicationState state) {
                     const bool active = state == Qt::ApplicationActive;
                     // Active, Inactive, Active resumes once, at the third step; a repeated Active
                     // finds the flag already true and does nothing.
                     const bool resumed = active && !*wasActive;
                     *wasActive = active;
                     if (resumed && vm) vm->controller().onResumed();
                   });
}

}  // namespace korvix::app
