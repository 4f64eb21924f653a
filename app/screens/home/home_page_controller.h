// The home page's behaviour without a window: the connect tap, the launch checks with the notice
// and upgrade held back while the window is hidden, the radar that runs only while connected and
// visible, the error toast of each new error code, the diagnostics offer after a frame, the node
// pick and the free-time stop. The composition root implements the roles over its parts.
#pragma once

#include <cstdint>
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

// The connection the page starts, stops and restarts, and the page's free-time signal gate, fed
// the effective phase on every connection state and disposed with the page.
class HomeConnectionControl {
 public:
  virtual ~HomeConnectionControl() = default;
  virtual async::Task<void> connect(std::string nodeKey) = 0;
  virtual async::Task<void> disconnect() = 0;
  virtual async::Task<void> reconnect(std::string nodeKey) = 0;
  virtual void syncSignalGate(ShellConnectionPhase phase) = 0;
  virtual void disposeSignalGate() = 0;
};

// The session and its user: the expiry marks and the recovery block the connect tap obeys, the
// shell's bootstrap, the user's refresh, and the credential generation and whether an identity
// change runs, which a node pick checks after the picker closes.
class HomeSessionControl {
 public:
  virtual ~HomeSessionControl() = default;
  virtual bool sessionExpired() = 0;
  virtual bool handlingExpiredSession() = 0;
  virtual bool recoveryBlocked() = 0;
  virtual void setRecoveryBlocked(bool blocked) = 0;
  virtual async::Task<void> bootstrapShell() = 0;
  virtual async::Task<void> refreshUser() = 0;
  virtual std::uint64_t credentialGeneration() = 0;
  virtual bool identityChanging() = 0;
};

// A node chosen in the picker, with the credential generation whose list it was chosen from
// (the picker follows an identity change that ends while it is open).
struct PickedNode {
  business::NodeSummary node;
  std::uint64_t credentialGeneration = 0;
};

// The nodes: the picker, the session's selected node and the node list warmed at launch.
class HomeNodeChoice {
 public:
  virtual ~HomeNodeChoice() = default;
  // Opens the node picker with the VIP flag and the selected node; the chosen node or none.
  virtual async::Task<std::optional<PickedNode>> pickNode(
      bool isVip, std::optional<business::NodeSummary> selected) = 0;
  virtual void selectNode(business::NodeSummary node) = 0;
  virtual void prewarmNodes() = 0;
};

// What the page opens and asks: sign-in, the premium sheet, the launch notice and upgrade offer
// (fetched once after the first frame), the diagnostics offer's question and export, and the
// payment status poll nudged on resume (when one is active).
class HomeNavigation {
 public:
  virtual ~HomeNavigation() = default;
  virtual async::Task<void> signIn() = 0;
  virtual async::Task<void> openPremiumSheet() = 0;
  virtual void nudgePayPoll() = 0;
  virtual async::Task<std::optional<business::NotifyPop>> fetchPop() = 0;
  virtual void showNotice(business::NotifyPop pop) = 0;
  virtual async::Task<std::optional<business::AppUpgradeInfo>> fetchUpgrade() = 0;
  virtual async::Task<void> showUpgrade(business::AppUpgradeInfo info) = 0;
  // The confirmation dialog of the diagnostics offer; true when confirmed.
  virtual async::Task<bool> confirmDiagnostics() = 0;
  // Writes the latest connect report; its display name, or none when nothing was recorded.
  virtual async::Task<std::optional<std::string>> shareDiagnostics() = 0;
};

// What the page tells the user, and when: toasts, the desktop notification while the window is
// hidden, the texts, and the window's next frame.
class HomeFeedback {
 public:
  virtual ~HomeFeedback() = default;
  virtual void toast(CustomToast toast) = 0;
  virtual void notifyDesktop(std::string body) = 0;
  // Texts: the generic error, the free-time and VIP-node stops, "No connect session recorded
  // yet" and the saved-report line for a file name.
  virtual std::string text(const std::string& key) = 0;
  virtual std::string diagSavedText(const std::string& file) = 0;
  // The user's text of a connection error code ("" for none), and whether it offers a report.
  virtual std::string connectionErrorText(const std::string& code) = 0;
  virtual bool offerDiagnostics(const std::string& code) = 0;
  virtual void afterNextFrame(async::Callback fn) = 0;
};

struct HomePageDeps {
  async::Executor& executor;
  async::StateCell<HomeConnection>& connection;
  async::StateCell<HomeSession>& session;
  async::StateCell<bool>& windowVisible;
  HomeConnectionControl& connectionControl;
  HomeSessionControl& sessionControl;
  HomeNodeChoice& nodes;
  HomeNavigation& navigation;
  HomeFeedback& feedback;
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
  // A node chosen while a connection runs, switches nodes or is being made restarts it on that
  // node, unless it is the node the connection uses already.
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
