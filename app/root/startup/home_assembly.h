// The home page and what it opens, assembled over the app's container: the page's view model and
// the values it mirrors, the node list, latency and picker, the signal gate, the notice, the
// account, store and drawer screens, and the routing rules page.
#pragma once

#include <QQuickWindow>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/app_screens.h"
#include "app/root/startup/root_hosts.h"
#include "app/root/startup/startup_vm.h"
#include "app/screens/home/home_vm.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::app {

struct HomeAssemblyDeps {
  providers::AppProviders& providers;
  async::Executor& executor;
  StartupVm& vm;
  screens::DialogHostVm& dialogs;
  QQuickWindow* window;
  RecoveryHost& recovery;
  // The desktop shell's window visibility; null without a shell.
  async::StateCell<bool>* windowVisible;
  std::function<async::Task<std::string>()> networkType;
  // A desktop notification while the window is hidden; never fails.
  std::function<void(std::string body)> notifyDesktop;
  std::function<async::Task<std::optional<std::string>>()> shareDiagnostics;
};

struct HomeBinding;

class HomeAssembly {
 public:
  explicit HomeAssembly(HomeAssemblyDeps deps);
  ~HomeAssembly();
  HomeAssembly(const HomeAssembly&) = delete;
  HomeAssembly& operator=(const HomeAssembly&) = delete;

  // Lets go of the controllers' state before the services they watch are disposed.
  void stopWatching();
  // The account, store and drawer screens; null once gone.
  AppScreens* screens() const;
  // The toasts the screens show their failures in.
  screens::ToastQueue& toasts();

 private:
  void buildHome();
  void buildDrawer(const screens::ConnectionHooks& hooks);
  void openRoutingPage(const screens::ConnectionHooks& hooks);
  static async::Task<std::string> conflictLabel(providers::AppProviders& p, std::string code);

  HomeAssemblyDeps d_;
  std::unique_ptr<HomeBinding> home_;
};

}  // namespace korvix::app
