// The root once the start-up stages end: the parts made in dependency order, the language and
// theme on the window, the recovery dialog, the home page and drawer on the window, the session
// expiry, then the launch gate and the root's first frame.
#include <QQuickWindow>
#include <memory>

#include "app/async/combinators.h"
#include "app/root/desktop/qt/qt_desktop_window.h"
#include "app/root/providers/app_providers.h"
#include "app/root/session/session_expiry_hosting.h"
#include "app/root/startup/app_parts.h"
#include "app/root/stages/launch_gate.h"
#include "app/root/startup/startup_vm.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/shell/debug/diag_filters.h"
#include "app/shell/notices/start_notices.h"
#include "app/shell/recovery/qt/recover_network_dialog_model.h"

namespace korvix::app {

AppParts::AppParts(RootSeat s, providers::ProviderPlatform platform,
                   startup::StartOverrides overrides)
    : seat(std::move(s)),
      container(std::move(platform), std::move(overrides)),
      looks(seat, container),
      recovery([this] { return recoveryDialog(container); }),
      shell(seat, container, recovery, quit, *this),
      home(seat, container, recovery, shell),
      drawer(seat, container, home, recovery),
      screen(seat, home, drawer, recovery),
      // Made at once: the host reacts when the expired mark turns true, so a later one could
      // miss an expiry during the start-up.
      expiry(sessionExpiry(seat, container, home)),
      gate(seat, container, home, shell) {}

AppParts::~AppParts() = default;

QQuickWindow* RootSeat::rootWindow() const { return qobject_cast<QQuickWindow*>(window.get()); }

std::function<void(std::exception_ptr)> swallowedFailure(
    std::function<void(const std::string&)> console, const char* what) {
  return [console = std::move(console), what](std::exception_ptr failure) {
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

RootLooks::RootLooks(const RootSeat& seat, providers::AppProviders& p) {
  StartupVm& vm = seat.vm;
  screens::DialogHostVm& dialogs = seat.dialogs;
  auto syncLocale = [&vm](l10n::AppLocale l) {
    vm.setLocale(QString::fromUtf8(l10n::AppLocaleName(l)));
  };
  auto syncTheme = [&vm, &dialogs](theme::AppThemeMode m) {
    vm.setTheme(m == theme::AppThemeMode::dark);
    dialogs.setDark(m == theme::AppThemeMode::dark);
  };
  syncLocale(p.localeController().locale());
  syncTheme(p.themeMode().mode());
  subs.push_back(p.localeController().state().subscribe(syncLocale));
  subs.push_back(p.themeMode().state().subscribe(syncTheme));
  const startup::FirstSessionState& first = p.shellSessionInitialState();
  vm.setSelectedNodeTitle(first.selected ? QString::fromStdString(first.selected->title)
                                         : QString());
}

// One at a time, shared by the tray and the node picker.
std::unique_ptr<shell::RecoverNetworkDialogModel> recoveryDialog(providers::AppProviders& p) {
  shell::RecoverNetworkDialogDeps d{
      p.engine(), [&p]() -> const l10n::Translations& { return p.translations(); },
      [&p] { return p.connectionController().recoverDesktopNetwork(); }};
  return shell::RecoverNetworkDialogModel::create(std::move(d));
}

RootScreen::RootScreen(const RootSeat& s, HomeBinding& h, DrawerBinding& drawer,
                       RecoveryHost& recovery)
    : seat(s) {
  seat.vm.setHome(h.vm.get(), &h.placer, &h.confirm, &h.toastVm);
  seat.vm.setHosts(h.picker.get(), &recovery);
  seat.vm.setPaymentNotices(h.screens->paymentNotices());
  seat.vm.setHomeDrawer(&drawer.vm());
}

RootScreen::~RootScreen() {
  seat.dialogs.closeAll();
  // The desktop window stays for the parts below, but no longer watches the window as it goes.
  if (seat.window) seat.window->removeEventFilter(&seat.desktop);
  seat.window.reset();
}

std::unique_ptr<SessionExpiryHosting> sessionExpiry(const RootSeat& seat,
                                                    providers::AppProviders& p, HomeBinding& h) {
  business::AuthSessionCoordinator* coordinator = p.authSessionCoordinator().real();
  if (!coordinator) return nullptr;
  return makeSessionExpiryHosting(SessionExpiryHostingDeps{
      p.authFlags(), *coordinator, p.sessionController(),
      QtSessionExpiryUiDeps{
          seat.dialogs, h.toasts, screens::afterNextFrameOf(seat.rootWindow()),
          [&seat] {
            return seat.rootWindow() != nullptr && seat.vm.phase() == QLatin1String("root");
          },
          [&h]() -> async::Task<void> {
            if (!h.mounted || !h.screens) return async::Task<void>::completed();
            return h.screens->signIn();
          },
          [&p] { return p.localeController().locale() == l10n::AppLocale::zhCn; }},
      nullptr});
}

RootGate::RootGate(const RootSeat& seat, providers::AppProviders& p, HomeBinding& h,
                   DesktopShellPart& shell)
    : seat_(seat) {
  gate_ = startup::ShellLaunchGate::create(startup::LaunchGateDeps{
      [&p] { return p.shellSession().state().bootstrapped; },
      [&p] {
        const startup::FirstSessionState s = p.shellSession().state();
        return s.loggedIn || s.session.has_value();
      },
      [&p] {
        return business::ShellSessionPrefs::readLoggedIn(p.sharedPreferences(), p.apiEnvironment());
      },
      [&p] { return p.shellSession().bootstrapShell(); },
      // A user other than the one the start opened with: someone else asked the service.
      [&p, opened = p.shellSessionInitialState().session] {
        const std::optional<business::UserSession>& now = p.shellSession().state().session;
        return now.has_value() && now != opened;
      },
      &seat.executor, [&seat](std::exception_ptr e, bool) { seat.notices.backgroundFailed(e); }});
  ready_ = gate_->readyState().subscribe([&seat](bool r) { seat.vm.setGateReady(r); });
  gate_->start();
  seat.vm.setGateReady(gate_->ready());
  seat.vm.setQuit([&shell] { shell.requestQuit(); });
  seat.vm.setGateFirstFrame([gate = gate_.get()] { gate->onFirstFrame(); });
  seat.vm.setDialogs(&seat.dialogs);
  seat.vm.showRoot();
  // What start-up could not show: a mended settings file, no service, a full disk.
  seat.notices.attach([&p, &h](const notices::Notice& n) {
    h.toasts.show({notices::noticeText(p.translations(), n), screens::AlertType::error});
  });
  // A tunnel an earlier run left up (the host died while connected) is shown as it is.
  const startup::FirstSessionState& first = p.shellSessionInitialState();
  async::detach(
      p.connectionController().learnEngineAtStart(
          first.selected ? std::optional<std::string>(first.selected->key) : std::nullopt),
      nullptr);
  // The root answers close requests from now on: closing hides the window to the tray.
  seat.desktop.setPreventClose(true);
  QQuickWindow* w = seat.rootWindow();
  QObject::connect(
      w, &QQuickWindow::frameSwapped, w, [&shell] { shell.startOnce(); }, Qt::SingleShotConnection);
}

RootGate::~RootGate() {
  seat_.notices.attach(nullptr);
  seat_.vm.setQuit(nullptr);
  seat_.vm.setGateFirstFrame(nullptr);
  gate_->dispose();
}

}  // namespace korvix::app
