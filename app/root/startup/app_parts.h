// The app's root once the start-up stages end: every part made once, top to bottom, from the
// parts above it, and torn down in the reverse order of the members.
//
//   quit           the one quit at a time (tray "Quit", Ctrl+Q)
//   container      the app-wide providers over the platform's parts and the start's overrides
//   looks          the language, theme and selected node shown by the window
//   recovery       the network recovery dialog, shared by the tray and the node picker
//   shell          the desktop shell: tray, window events, desktop alerts and the quit
//   home           the home page with the node picker and the screens it opens
//   drawer         the side drawer and the routing rules page it opens
//   screen         the home page and the drawer on the window; the window ends with it
//   expiry         the session-expired dialog over every screen
//   gate           the launch gate, the root shown and its first frame
#pragma once

#include <QPointer>
#include <memory>
#include <vector>

#include "app/async/state_cell.h"
#include "app/root/desktop/desktop_shell_host.h"
#include "app/root/desktop/quit_and_alerts.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/home_binding.h"
#include "app/root/startup/root_hosts.h"
#include "app/root/startup/root_seat.h"
#include "app/root/stages/startup_core.h"
#include "app/screens/drawer/drawer.h"

namespace korvix::desktop {
class QtTrayIcon;
}
namespace korvix::startup {
class ShellLaunchGate;
}
namespace korvix::screens {
class DrawerVm;
class RoutingRulesVm;
}  // namespace korvix::screens

namespace korvix::app {

class DesktopShellRoles;
class SessionExpiryHosting;
struct AppParts;

// The window follows the container's language and theme; the splash's title line follows the
// selected node.
struct RootLooks {
  RootLooks(const RootSeat& seat, providers::AppProviders& p);
  std::vector<async::Subscription> subs;
};

// The network recovery dialog over the connection controller's recovery.
std::unique_ptr<shell::RecoverNetworkDialogModel> recoveryDialog(providers::AppProviders& p);

// The tray over the desktop shell host, the window's events, the desktop alerts and the quit;
// the tray's entries are its own actions.
class DesktopShellPart final : private desktop::ShellActions {
 public:
  // `parts` is the whole it belongs to: the entries that open the home page's screens reach
  // them through it once it is made.
  DesktopShellPart(const RootSeat& seat, providers::AppProviders& p, RecoveryHost& recovery,
                   desktop::DesktopQuitCoordinator& quit, AppParts& parts);
  ~DesktopShellPart() override;

  desktop::DesktopShellHost& host() { return *host_; }
  desktop::DesktopUserAlert& alert() { return alert_; }
  // Tray "Quit", Ctrl+Q and the desktop's own requests: one quit at a time.
  void requestQuit();
  // The same, completing when the quit sequence ends.
  async::Task<void> runQuit();
  // After the root's first frame: the tray comes up and the notification permission is asked.
  void startOnce();

 private:
  async::Task<bool> confirmQuit();
  async::Task<void> openRecoveryDialog() override;
  void quit() override;
  void nudgePaymentPoll() override;

  const RootSeat& seat_;
  providers::AppProviders& p_;
  RecoveryHost& recovery_;
  desktop::DesktopQuitCoordinator& quit_;
  AppParts& parts_;
  // The quit's steps hold it weakly: a quit still running when the part goes does nothing more.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  desktop::DesktopUserAlert alert_;
  // A child of the window, which ends before this part.
  QPointer<desktop::QtTrayIcon> tray_;
  std::unique_ptr<DesktopShellRoles> roles_;
  std::shared_ptr<desktop::DesktopShellHost> host_;
  bool started_ = false;
  std::vector<async::Subscription> subs_;
};

// The side drawer over the container and the home page's screens, and the routing rules page
// on the navigator, one at a time.
class DrawerBinding final : private screens::DrawerActions {
 public:
  DrawerBinding(const RootSeat& seat, providers::AppProviders& p, HomeBinding& home,
                RecoveryHost& recovery);
  ~DrawerBinding() override;

  screens::DrawerVm& vm() { return *drawer_; }

 private:
  async::Task<void> signIn() override;
  async::Task<void> logOut() override;
  async::Task<void> changePassword() override;
  async::Task<void> openPremium() override;
  async::Task<void> openNotifications() override;
  async::Task<void> openInvitations() override;
  async::Task<void> openDevices() override;
  async::Task<void> openRoutingRules() override;
  async::Task<void> openPaymentRecords() override;
  async::Task<void> openFeedback() override;
  async::Task<void> openContact(business::ContactInfo contact) override;
  async::Task<void> openVersionInfo() override;
  async::Task<void> recoverNetwork() override;
  void openRoutingPage();
  std::string text(const std::string& key) const;

  const RootSeat& seat_;
  providers::AppProviders& p_;
  HomeBinding& home_;
  RecoveryHost& recovery_;
  root::ShellConnectionHooks routingHooks_;
  std::unique_ptr<screens::DrawerVm> drawer_;
  std::unique_ptr<screens::RoutingRulesVm> routingPage_;
};

// The home page, its hosts and the drawer on the window. The window, and the QML in it, ends
// with this part: after what uses the window, before the view models it shows. Its open dialogs
// close first, each with none.
struct RootScreen {
  RootScreen(const RootSeat& seat, HomeBinding& home, DrawerBinding& drawer,
             RecoveryHost& recovery);
  ~RootScreen();
  const RootSeat& seat;
};

// The session-expired dialog over every screen, then the sign-in dialog when the user agrees;
// none without the real coordinator.
std::unique_ptr<SessionExpiryHosting> sessionExpiry(const RootSeat& seat,
                                                    providers::AppProviders& p, HomeBinding& home);

// The navigator's first screen, the root shown through it, the start's notices on the home
// page's toasts, the engine's state learnt, and the tray once the root has drawn.
class RootGate {
 public:
  RootGate(const RootSeat& seat, providers::AppProviders& p, HomeBinding& home,
           DesktopShellPart& shell);
  ~RootGate();

 private:
  const RootSeat& seat_;
  std::shared_ptr<startup::ShellLaunchGate> gate_;
  async::Subscription ready_;
};

struct AppParts {
  AppParts(RootSeat seat, providers::ProviderPlatform platform, startup::StartOverrides overrides);
  // The members' own order, last first.
  ~AppParts();
  AppParts(const AppParts&) = delete;
  AppParts& operator=(const AppParts&) = delete;

  RootSeat seat;
  // Outlives the container: a quit whose teardown the container's end breaks still finds it.
  desktop::DesktopQuitCoordinator quit;
  providers::AppProviders container;
  RootLooks looks;
  RecoveryHost recovery;
  DesktopShellPart shell;
  HomeBinding home;
  DrawerBinding drawer;
  RootScreen screen;
  std::unique_ptr<SessionExpiryHosting> expiry;
  RootGate gate;
};

}  // namespace korvix::app
