// The home page's values mirrored from the container's controllers, the node list and latency
// that the node chip and the picker show, the page's signal gate and notice, and its view model.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/root/home/home_wiring.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/app_screens.h"
#include "app/root/startup/home_roles.h"
#include "app/root/startup/root_hosts.h"
#include "app/screens/home/home_rules.h"
#include "app/screens/home/home_vm.h"
#include "app/screens/home/notify_pop.h"
#include "app/screens/node/node_latency_controller.h"
#include "app/screens/node/node_list_controller.h"
#include "app/business/routing/proxy_mode_store.h"
#include "app/business/routing/routing_rules_store.h"
#include "app/screens/routing/routing_rules_vm.h"
#include "app/screens/widgets/toast_queue.h"
#include "app/screens/widgets/widgets_vm.h"
#include "app/shell/connection/free_time_gate.h"

namespace korvix::app {

class DesktopShellPart;
struct RootSeat;

// Made once the container, the recovery dialog and the desktop shell exist; the page follows the
// desktop shell's visibility.
struct HomeBinding {
  HomeBinding(const RootSeat& seat, providers::AppProviders& p, RecoveryHost& recovery,
              DesktopShellPart& shell);
  ~HomeBinding();
  HomeBinding(const HomeBinding&) = delete;
  HomeBinding& operator=(const HomeBinding&) = delete;

  // False once the binding is going: flows that resume then find the home page gone.
  bool mounted = true;
  async::StateCell<screens::HomeConnection> connection;
  async::StateCell<screens::HomeSession> session;
  async::StateCell<bool> visible{true};
  shell::ConnectionElapsedController elapsed;
  root::RepositoryPageSource pages;
  screens::NodeListController nodeList;
  root::ProbeLatencyProber prober;
  screens::NodeLatencyController latency;
  business::ProxyModeStore proxyMode;
  business::RoutingRulesStore routingStore;
  business::RoutingRulesController routingRules;
  screens::NotifyPopController pops;
  std::shared_ptr<shell::FreeTimeSignalGate> gate;
  screens::ToastQueue toasts;
  screens::ToastHostVm toastVm;
  // The account, store and drawer screens, which show their failures in `toasts`.
  std::unique_ptr<AppScreens> screens;
  // The connection and the session as the node picker sees them.
  root::ShellConnectionHooks hooks;
  NodePickerSessionRoles pickerSession;
  screens::ConfirmDialogVm confirm;
  screens::PopupPlacer placer;
  std::unique_ptr<NodePickerHost> picker;
  // What the page asks of the parts above; made before the page and gone after it.
  std::unique_ptr<HomePageRoles> roles;
  std::unique_ptr<screens::HomeVm> vm;
  std::vector<async::Subscription> subs;

 private:
  void mirrorControllers(const RootSeat& seat, providers::AppProviders& p);
  std::unique_ptr<NodePickerHost> makePicker(const RootSeat& seat, providers::AppProviders& p);
  std::unique_ptr<screens::HomeVm> makeVm(const RootSeat& seat, providers::AppProviders& p);
  void followApplicationState();
};

}  // namespace korvix::app
