/*
 * Turns connection changes, window visibility, taps and launch into calls on the injected roles.
 * create() subscribes to the connection and visibility cells; their callbacks drive the radar, the
 * error toasts, the signal gate and whatever was held back while the window was hidden. Longer
 * work runs in static coroutines that hold a weak pointer: they lock it through alive(), start a
 * task, drop the lock, await, then lock again. disposed_ is the stop mark these paths check before
 * acting on the page. The dependencies are held by reference, so the roles and cells must outlive
 * the controller.
 */
#include "app/screens/home/home_page_controller.h"

#include <utility>

#include "app/async/combinators.h"
#include "app/business/errors/errors.h"
#include "app/business/models/connection_phase.h"

namespace korvix::screens {

std::shared_ptr<HomePageController> HomePageController::create(HomePageDeps deps) {
  // The constructor is private, so std::make_shared cannot reach it. start() waits until the
  // shared_ptr owns the object, because weak_from_this() gives an empty pointer before that.
  std::shared_ptr<HomePageController> c(new HomePageController(std::move(deps)));
  c->start();
  return c;
}

HomePageController::~HomePageController() { dispose(); }

void HomePageController::start() {
  // The callbacks capture a raw this. That holds only because dispose(), which the destructor also
  // runs, cancels both subscriptions before the object is gone.
  connectionSub_ =
      d_.connection.subscribe([this](const HomeConnection& c) { onConnectionState(c); });
  syncRadar();
  d_.connectionControl.syncSignalGate(effectivePhase(d_.connection.value()));
  visibilitySub_ = d_.windowVisible.subscribe([this](const bool& v) { onVisibility(v); });
}

void HomePageController::dispose() {
  // An explicit dispose() is followed by a second one from the destructor, so the gate must not be
  // disposed twice.
  if (disposed_) return;
  disposed_ = true;
  connectionSub_.cancel();
  visibilitySub_.cancel();
  d_.connectionControl.disposeSignalGate();
  radarRunning_.set(false);
}

// Treats a disposed page like a destroyed one: a caller may still own the controller after
// dispose(), so a successful lock alone does not prove that the page is there.
std::shared_ptr<HomePageController> HomePageController::alive(
    const std::weak_ptr<HomePageController>& w) {
  auto self = w.lock();
  if (!self || self->disposed_) return nullptr;
  return self;
}

async::Task<void> HomePageController::swallow(async::Task<void> t) {
  return async::settled(std::move(t));
}

void HomePageController::syncRadar() {
  const bool run = isEffectivelyConnected(d_.connection.value()) && d_.windowVisible.value();
  radarRunning_.set(run);
}

void HomePageController::onConnectionState(const HomeConnection& c) {
  if (disposed_) return;
  syncRadar();
  // A code is toasted once until a state without an error comes.
  if (!c.errorCode) {
    lastToastedError_.reset();
  } else if (c.errorCode != lastToastedError_) {
    // Recorded before the text is looked up, so a code without a text also counts as handled and
    // replaces the code before it.
    lastToastedError_ = c.errorCode;
    const std::string text = d_.feedback.connectionErrorText(*c.errorCode);
    if (!text.empty()) d_.feedback.toast({text, AlertType::error});
    if (d_.feedback.offerDiagnostics(*c.errorCode)) {
      // The frame callback may run after the page is gone, so it captures a weak pointer.
      // Visibility is read when the frame comes, not when the error arrived.
      std::weak_ptr<HomePageController> weak = weak_from_this();
      d_.feedback.afterNextFrame([weak]() {
        auto self = alive(weak);
        if (!self || !self->d_.windowVisible.value()) return;
        self->offerDiag(weak).onDone(self->d_.executor, [] {});
      });
    }
  }
  d_.connectionControl.syncSignalGate(effectivePhase(c));
}

void HomePageController::onVisibility(bool visible) {
  if (disposed_) return;
  if (!visible) {
    radarRunning_.set(false);
    return;
  }
  syncRadar();
  // std::exchange empties the slot before the notice is shown, so hiding and showing the window
  // again does not repeat it. The upgrade below follows the same rule.
  if (auto notice = std::exchange(deferredNotice_, std::nullopt)) {
    d_.navigation.showNotice(*notice);
  }
  if (auto upgrade = std::exchange(deferredUpgrade_, std::nullopt)) {
    swallow(d_.navigation.showUpgrade(*upgrade)).onDone(d_.executor, [] {});
  }
}

void HomePageController::onFirstFrame() {
  if (disposed_ || launched_) return;
  launched_ = true;
  launchChecks(weak_from_this()).onDone(d_.executor, [] {});
}

// Fetches the notice first and asks for the upgrade only once that fetch has ended, whether it
// succeeded or not. Each result is shown at once if the window is visible by then, else stored for
// onVisibility().
async::Task<void> HomePageController::launchChecks(std::weak_ptr<HomePageController> weak) {
  auto self = alive(weak);
  if (!self) co_return;
  self->d_.nodes.prewarmNodes();
  async::Task<std::optional<business::NotifyPop>> popTask = self->d_.navigation.fetchPop();
  // The strong pointer is dropped before each wait, so a slow fetch does not keep the page alive.
  // The task was moved to a local first and needs no self.
  self.reset();
  // A notice or an upgrade check that fails shows nothing.
  const async::Outcome<std::optional<business::NotifyPop>> popped =
      co_await async::outcomeOf(std::move(popTask));
  self = alive(weak);
  if (self && popped && popped.value() && popped.value()->isPresent()) {
    const business::NotifyPop& pop = *popped.value();
    if (self->d_.windowVisible.value()) {
      self->d_.navigation.showNotice(pop);
    } else {
      self->deferredNotice_ = pop;
    }
  }
  self = alive(weak);
  if (!self) co_return;
  async::Task<std::optional<business::AppUpgradeInfo>> upTask = self->d_.navigation.fetchUpgrade();
  self.reset();
  const async::Outcome<std::optional<business::AppUpgradeInfo>> upgrade =
      co_await async::outcomeOf(std::move(upTask));
  self = alive(weak);
  if (!self || !upgrade || !upgrade.value() || upgrade.value()->needUpgrade != 1) co_return;
  const business::AppUpgradeInfo& up = *upgrade.value();
  // Version, force flag and address together identify an offer; version 2.0 without force gives a
  // key that starts with "2.0|0|".
  std::string key = up.latestVersion + "|" + std::to_string(up.isForce) + "|" + up.upgradeUrl;
  if (self->lastUpgradeKey_ == key) co_return;
  self->lastUpgradeKey_ = key;
  if (!self->d_.windowVisible.value()) {
    // Stored as a copy, because up refers into the outcome local, which ends with this coroutine.
    self->deferredUpgrade_ = up;
    co_return;
  }
  async::Task<void> shown = self->d_.navigation.showUpgrade(up);
  self.reset();
  co_await swallow(std::move(shown));
}

void HomePageController::onResumed() {
  if (disposed_) return;
  d_.navigation.nudgePayPoll();
  onDrawerOpened();
}

void HomePageController::onDrawerOpened() {
  if (disposed_) return;
  if (d_.session.value().loggedIn) {
    swallow(d_.sessionControl.refreshUser()).onDone(d_.executor, [] {});
  }
}

async::Task<void> HomePageController::onConnectTap() { return tap(weak_from_this()); }

async::Task<void> HomePageController::tap(std::weak_ptr<HomePageController> weak) {
  auto self = alive(weak);
  if (!self) co_return;
  // This reference points into the controller, so no branch may use d after self.reset(). The
  // snapshot in is a local copy and stays valid.
  HomePageDeps& d = self->d_;
  ConnectTapInput in;
  in.connection = d.connection.value();
  in.session = d.session.value();
  in.sessionExpired = d.sessionControl.sessionExpired();
  in.handlingExpiredSession = d.sessionControl.handlingExpiredSession();
  in.recoveryBlocked = d.sessionControl.recoveryBlocked();
  switch (decideConnectTap(in)) {
    case ConnectTapAction::nothing:
      co_return;
    case ConnectTapAction::cancelConnect:
    case ConnectTapAction::disconnect: {
      async::Task<void> t = d.connectionControl.disconnect();
      self.reset();
      co_await t;
      co_return;
    }
    case ConnectTapAction::disconnectAndUnblock: {
      async::Task<void> t = d.connectionControl.disconnect();
      self.reset();
      co_await t;
      // The state is read again after the disconnect, since the snapshot predates it. The block is
      // lifted only if the phase is now idle and the code is not kStopFailed; otherwise it stays.
      self = alive(weak);
      if (!self) co_return;
      const HomeConnection now = self->d_.connection.value();
      if (now.phase == ShellConnectionPhase::idle &&
          now.errorCode != business::connection_error::kStopFailed) {
        self->d_.sessionControl.setRecoveryBlocked(false);
      }
      co_return;
    }
    case ConnectTapAction::bootstrap: {
      async::Task<void> t = d.sessionControl.bootstrapShell();
      self.reset();
      // outcomeOf hands the failure back as a value, so it can be turned into a toast here,
      // provided the page is still alive.
      const async::Outcome<void> outcome = co_await async::outcomeOf(std::move(t));
      self = alive(weak);
      if (!outcome && self) {
        const char* key = business::isServiceUnreachable(outcome.error())
                              ? "connection.serviceUnreachable"
                              : "genericError";
        self->d_.feedback.toast({self->d_.feedback.text(key), AlertType::error});
      }
      co_return;
    }
    case ConnectTapAction::signIn: {
      async::Task<void> t = self->signIn();
      self.reset();
      co_await t;
      co_return;
    }
    case ConnectTapAction::openPremium: {
      async::Task<void> t = self->openPremium();
      self.reset();
      co_await t;
      co_return;
    }
    case ConnectTapAction::connect: {
      // The dereference relies on decideConnectTap(), which returns connect only for a selected
      // node with a non-empty key.
      async::Task<void> t = d.connectionControl.connect(in.session.selectedNode->key);
      self.reset();
      co_await t;
      co_return;
    }
    case ConnectTapAction::noNode:
      d.feedback.toast(
          {d.feedback.connectionErrorText(std::string(business::connection_error::kNoNode)),
           AlertType::error});
      co_return;
  }
}

async::Task<void> HomePageController::signIn() {
  if (disposed_) return async::Task<void>::completed();
  return d_.navigation.signIn();
}

async::Task<void> HomePageController::openPremium() { return premium(weak_from_this()); }

async::Task<void> HomePageController::premium(std::weak_ptr<HomePageController> weak) {
  auto self = alive(weak);
  if (!self) co_return;
  if (!self->d_.session.value().loggedIn) {
    async::Task<void> t = self->signIn();
    self.reset();
    co_await t;
    co_return;
  }
  // A second call while the sheet is open ends at once without opening another.
  if (self->premiumOpen_) co_return;
  self->premiumOpen_ = true;
  async::Task<void> t = self->d_.navigation.openPremiumSheet();
  self.reset();
  co_await swallow(std::move(t));
  // Uses lock() and not alive(), so the flag is cleared even on a page that was disposed while the
  // sheet was open.
  if (auto s = weak.lock()) s->premiumOpen_ = false;
}

async::Task<void> HomePageController::pickNode() { return pick(weak_from_this()); }

async::Task<void> HomePageController::pick(std::weak_ptr<HomePageController> weak) {
  auto self = alive(weak);
  if (!self) co_return;
  const HomeSession session = self->d_.session.value();
  if (session.needLogin) {
    async::Task<void> t = self->signIn();
    self.reset();
    co_await t;
    co_return;
  }
  // Taken before the picker opens; it stands in for the active node when the connection names
  // none.
  const std::string keyBefore = session.selectedNode ? session.selectedNode->key : "";
  auto picker = self->d_.nodes.pickNode(session.isVip, session.selectedNode);
  self.reset();
  std::optional<PickedNode> chosen = co_await picker;
  self = alive(weak);
  if (!chosen || !self) co_return;
  // A node of another identity's list is not applied to this one.
  HomeSessionControl& sessionControl = self->d_.sessionControl;
  if (sessionControl.credentialGeneration() != chosen->credentialGeneration ||
      sessionControl.identityChanging()) {
    co_return;
  }
  // The choice is stored even when nothing restarts, so an idle page just remembers the node. The
  // connection is read afterwards, because it may have changed while the picker was open.
  self->d_.nodes.selectNode(chosen->node);
  const HomeConnection c = self->d_.connection.value();
  std::optional<std::string> restart = nodeToReconnectForPick(
      connectionActivity(c), c.activeNodeKey.value_or(""), chosen->node.key, keyBefore);
  if (!restart) co_return;
  async::Task<void> t = self->d_.connectionControl.reconnect(std::move(*restart));
  self.reset();
  co_await t;
}

void HomePageController::onSignalStopped(shell::SignalStopReason reason) {
  if (disposed_) return;
  const std::string text = d_.feedback.text(
      reason == shell::SignalStopReason::vipNode ? "vipNodeCanNotConnect" : "freeTimeEndMsg");
  if (d_.windowVisible.value()) {
    d_.feedback.toast({text, AlertType::error});
  } else {
    d_.feedback.notifyDesktop(text);
  }
}

async::Task<void> HomePageController::offerDiag(std::weak_ptr<HomePageController> weak) {
  auto self = alive(weak);
  if (!self) co_return;
  async::Task<bool> dialog = self->d_.navigation.confirmDiagnostics();
  self.reset();
  // A dialog that failed counts as declined.
  async::Outcome<bool> answer = co_await async::outcomeOf(std::move(dialog));
  const bool confirmed = std::move(answer).valueOr(false);
  self = alive(weak);
  if (!confirmed || !self) co_return;
  async::Task<std::optional<std::string>> share = self->d_.navigation.shareDiagnostics();
  self.reset();
  const async::Outcome<std::optional<std::string>> name =
      co_await async::outcomeOf(std::move(share));
  self = alive(weak);
  if (!self) co_return;
  HomeFeedback& feedback = self->d_.feedback;
  // Three results are told apart: the export failed, it worked but had nothing recorded, or it
  // gave a file name.
  if (!name) {
    feedback.toast({feedback.text("genericError"), AlertType::error});
  } else if (!name.value()) {
    feedback.toast({feedback.text("about.shareConnectDiagEmpty"), AlertType::error});
  } else {
    feedback.toast({feedback.diagSavedText(*name.value()), AlertType::success});
  }
}

}  // namespace korvix::screens
