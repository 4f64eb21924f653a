// The home page's behaviour without a window: the connect tap, the launch checks with the notice
// and upgrade held back while the window is hidden, the radar that runs only while connected and
// visible, the error toast of each new error code, the diagnostics offer after a frame, the node
// pick and the free-time stop. The shell binds the callbacks to its controllers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/home/home_rules.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::screens {

struct HomePageDeps {
  async::Executor& executor;
  async::StateCell<HomeConnection>& connection;
  async::StateCell<HomeSession>& session;
  async::StateCell<bool>& windowVisible;

  std::function<bool()> sessionExpired{};
  std::function<bool()> handlingExpiredSession{};
  std::function<bool()> recoveryBlocked{};
  std::function<void(bool)> setRecoveryBlocked{};

  std::function<async::Task<void>(std::string nodeKey)> connect{};
  std::function<async::Task<void>()> disconnect{};
  std::function<async::Task<void>(std::string nodeKey)> reconnect{};
  std::function<async::Task<void>()> bootstrapShell{};
  std::function<async::Task<void>()> refreshUser{};
  // Nudges the payment status poll when one is active (the ActiveOrderPayPoll).
  std::function<void()> nudgePayPoll{};

  std::function<async::Task<void>()> signIn{};
  std::function<async::Task<void>()> openPremiumSheet{};
  // Opens the node picker with the VIP flag and the selected node; the chosen node or none. A
  // node chosen while a connection runs, switches nodes or is being made restarts it on that
  // node, unless it is the node the connection uses already.
  std::function<async::Task<std::optional<business::NodeSummary>>(
      bool isVip, std::optional<business::NodeSummary>)>
      pickNode{};
  std::function<void(business::NodeSummary)> selectNode{};
  // The credential generation and whether an identity change runs, for the node pick.
  std::function<std::uint64_t()> credentialGeneration{};
  std::function<bool()> identityChanging{};

  std::function<void()> prewarmNodes{};
  std::function<async::Task<std::optional<business::NotifyPop>>()> fetchPop{};
  std::function<void(business::NotifyPop)> showNotice{};
  std::function<async::Task<std::optional<business::AppUpgradeInfo>>()> fetchUpgrade{};
  std::function<async::Task<void>(business::AppUpgradeInfo)> showUpgrade{};

  // The user's text of a connection error code ("" for none).
  std::function<std::string(const std::string& code)> connectionErrorText{};
  std::function<bool(const std::string& code)> offerDiagnostics{};
  // The confirmation dialog of the diagnostics offer; true when confirmed.
  std::function<async::Task<bool>()> confirmDiagnostics{};
  // Writes the latest connect report; its display name, or none when nothing was recorded.
  std::function<async::Task<std::optional<std::string>>()> shareDiagnostics{};
  std::function<void(async::Callback)> afterNextFrame{};

  // The page's free-time signal gate, fed the effective phase on every connection state and
  // disposed with the page.
  std::function<void(ShellConnectionPhase)> syncSignalGate{};
  std::function<void()> disposeSignalGate{};

  std::function<void(CustomToast)> toast{};
  std::function<void(std::string body)> notifyDesktop{};

  // Texts: the generic error, "Please select a node first", the free-time and VIP-node stops,
  // "No connect session recorded yet" and the saved-report line for a file name.
  std::function<std::string(const std::string& key)> text{};
  std::function<std::string(const std::string& file)> diagSavedText{};
};

class HomePageController : public std::enable_shared_from_this<HomePageController> {
 public:
  static std::shared_ptr<HomePageController> create(HomePageDeps deps);
  ~HomePageController();

  // Whether the radar animation runs; false also resets it to 0.
  async::StateCell<bool>& radarRunning() { return radarRunning_; }
  bool premiumSheetOpen() const { return premiumOpen_; }

  // After the page's first frame; runs once.
  void onFirstFrame();
  void onResumed();
  void onDrawerOpened();
  async::Task<void> onConnectTap();
  async::Task<void> pickNode();
  async::Task<void> openPremium();
  async::Task<void> signIn();
  void onSignalStopped(shell::SignalStopReason reason);
  // The page goes away: nothing touches it after this.
  void dispose();
  bool mounted() const { return !disposed_; }

 private:
  explicit HomePageController(HomePageDeps deps) : d_(std::move(deps)) {}
  void start();
  void syncRadar();
  void onConnectionState(const HomeConnection& c);
  void onVisibility(bool visible);
  static async::Task<void> launchChecks(std::weak_ptr<HomePageController> weak);
  static async::Task<void> tap(std::weak_ptr<HomePageController> weak);
  static async::Task<void> pick(std::weak_ptr<HomePageController> weak);
  static async::Task<void> premium(std::weak_ptr<HomePageController> weak);
  static async::Task<void> offerDiag(std::weak_ptr<HomePageController> weak);
  static async::Task<void> swallow(async::Task<void> t);
  static std::shared_ptr<HomePageController> alive(const std::weak_ptr<HomePageController>& w);

  HomePageDeps d_;
  async::StateCell<bool> radarRunning_{false};
  async::Subscription connectionSub_;
  async::Subscription visibilitySub_;
  bool disposed_ = false;
  bool launched_ = false;
  bool premiumOpen_ = false;
  std::optional<std::string> lastUpgradeKey_;
  std::optional<business::NotifyPop> deferredNotice_;
  std::optional<business::AppUpgradeInfo> deferredUpgrade_;
  std::optional<std::string> lastToastedError_;
};

}  // namespace korvix::screens
