/*
 * Drives the session recovery from the 401 to the dialog's button, with fakes for the service, the
 * engine channel and the screen, on one executor that the tests run themselves. A typical test
 * expires the token on the service, sends a request that gets the 401, and then calls settle() for
 * the part of the recovery that outlives that request. The host reacts at ui.frame(), so the
 * coordinator's flags can be checked before a dialog appears. Several tests would hang rather than
 * fail a check if the recovery waited for the request that is waiting for it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/expiry/auth_session_coordinator.h"
#include "app/business/expiry/fake_session_expiry.h"
#include "app/business/expiry/session_expiry_ui.h"
#include "app/business/shell_session/shell_session_test_fixture.h"

namespace korvix::business {
namespace {

using async::Task;
using business::FakeEngineChannel;
using Phase = SessionConnectionControl::Phase;
using testing::FakeSessionConnection;
using testing::FakeSessionExpiryUi;

// Member order matters: the coordinator is given the connection and the flags, and the host is
// given the coordinator, the observer and the ui, so each is declared after what it uses and
// destroyed before it.
struct ExpiryFixture : testing::SessionFixture {
  FakeEngineChannel channel{ex};
  std::shared_ptr<business::MethodChannelKorvixEngine> platform =
      std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex);
  FakeSessionConnection connection{business::KorvixEngine(platform), *client};
  AuthSessionFlags flags;
  AuthSessionCoordinator coordinator{store, *session, connection, flags};
  PopupRegistry popups;
  SessionModalObserver observer{popups};
  FakeSessionExpiryUi ui;
  std::vector<std::string> debugLines;
  AuthSessionHost host{flags,    coordinator,
                       *session, observer,
                       ui,       [this](const std::string& l) { debugLines.push_back(l); }};

  ExpiryFixture() {
    channel.setDefault("stop", FakeEngineChannel::Reply::success());
    // Set in the constructor body because the base and its client exist before the coordinator
    // does. Without this handler a 401 would fail its request but start no recovery.
    onUnauthorized = [this](SessionStamp s) { return coordinator.onSessionUnauthorized(s); };
  }

  // A guest (or, with an e-mail, a signed-in user) whose session the service has just expired.
  void sessionExpiredOnServer(const std::string& email) {
    run(session->bootstrapShell());
    if (!email.empty()) run(session->signIn(email, "pw"));
    // The service alone learns of the expiry. The client keeps the token, so the 401 comes with
    // its next request.
    service.expired.insert(*token());
  }
  void settle() {
    // The failing request returns after the local sign-out, while the stop and the new bootstrap
    // may still be running. An empty recoveryDone() means the recovery has already ended; the
    // session's writes are waited for last, as the recovery may have added some.
    if (auto done = coordinator.recoveryDone()) run(*done);
    run(session->persistIdle());
  }
  // Empty while the dialog is still open, otherwise the value it closed with. It does not wait for
  // a dialog that stays open, so a test can check for that too.
  std::optional<bool> closedWith(const std::shared_ptr<ExpiredDialogModel>& d) {
    ex.runUntilIdle();
    Task<bool> closed = d->closed();
    if (!closed.done()) return std::nullopt;
    return closed.result();
  }
  std::size_t stops() const {
    std::size_t n = 0;
    for (const auto& c : channel.calls()) n += c.method == "stop" ? 1 : 0;
    return n;
  }
};

TEST(AuthSessionCoordinatorTest, BurstOfUnauthorizedRunsOneRecovery) {
  ExpiryFixture f;
  f.sessionExpiredOnServer("");
  const auto generation = f.tx().credentialGeneration();
  const auto initsBefore = f.count("device/init");
  std::vector<Task<std::optional<JsonValue>>> requests;
  // Holding the answers puts all five requests in flight with the same session stamp before the
  // first 401 arrives.
  f.service.hold.insert("node/group");
  for (int i = 0; i < 5; ++i) requests.push_back(f.client->getData("node/group"));
  f.ex.runUntilIdle();
  ASSERT_EQ(f.sender.heldCount(), 5u);
  // The first 401 sets recovering_. The other four find it set or carry a stamp that is no longer
  // current, so their handler returns a completed task and they still fail with "unauthorized".
  for (int i = 0; i < 5; ++i) f.sender.completeHeld(FakeRequestSender::answer(401, "").response);
  for (auto& r : requests) EXPECT_EQ(f.codeOf(r), "unauthorized");
  f.settle();
  // One local sign-out (one identity change) and one new guest session.
  EXPECT_EQ(f.tx().credentialGeneration(), generation + 1);
  EXPECT_EQ(f.count("device/init") - initsBefore, 1u);
  EXPECT_EQ(f.token(), "guest-2");
  EXPECT_FALSE(f.coordinator.recovering());
}

TEST(AuthSessionCoordinatorTest, GuestExpiryIsReplacedWithoutDialog) {
  ExpiryFixture f;
  f.sessionExpiredOnServer("");
  // A connected phase makes connectionNeedsStop() true; in the idle phase the recovery would skip
  // the stop and stops() would be 0.
  f.connection.phaseValue = Phase::connected;
  std::vector<bool> blocked;
  auto sub = f.flags.authRecoveryBlocked.subscribe([&](const bool& b) { blocked.push_back(b); });
  EXPECT_EQ(f.codeOf(f.session->refreshUser()), "unauthorized");
  f.settle();
  // Gives the host its chance to show a dialog, so that the empty list below means none was due.
  f.ui.frame();
  EXPECT_EQ(f.stops(), 1u);
  EXPECT_EQ(blocked, (std::vector<bool>{true, false}));
  EXPECT_FALSE(f.flags.authSessionExpired.value());
  EXPECT_TRUE(f.ui.dialogs.empty());
  EXPECT_TRUE(f.state().bootstrapped);
  EXPECT_EQ(f.state().session->token, "guest-2");
}

TEST(AuthSessionCoordinatorTest, SignedInExpiryWhileConnectedAsksToSignInAgain) {
  ExpiryFixture f;
  f.sessionExpiredOnServer("a@example.test");
  f.connection.phaseValue = Phase::connected;
  // Open pop-ups: a business sheet that opens a confirmation when closed, and two system ones.
  std::vector<PopupRegistry::Registration> regs;
  std::vector<std::shared_ptr<async::Promise<void>>> gone;
  // Registers a pop-up whose close callback drops its own registration, reports itself gone and
  // then runs onClose. The callback keeps an index instead of a reference because onClose may add
  // to regs and move its elements.
  auto open = [&](std::string name, std::function<void()> onClose) {
    auto p = std::make_shared<async::Promise<void>>();
    gone.push_back(p);
    const std::size_t index = regs.size();
    regs.push_back(f.popups.add(
        name,
        [&regs, p, index, onClose]() {
          regs[index].reset();
          p->setValue();
          if (onClose) onClose();
        },
        p->task()));
  };
  open(kForceUpgradeRoute, nullptr);
  // Closing this sheet opens a confirmation, so closing just the pop-ups present at the start
  // would leave one behind. The list checked below must hold the two system routes alone.
  open("korvix.plans.sheet", [&]() { open("korvix.plans.confirm", nullptr); });
  open(kNetworkRecoveryRoute, nullptr);

  const auto inits = f.count("device/init");
  EXPECT_EQ(f.codeOf(f.session->refreshUser()), "unauthorized");
  f.settle();
  EXPECT_EQ(f.stops(), 1u);
  EXPECT_TRUE(f.flags.authSessionExpired.value());
  // The block follows the stop and not the user's answer: afterSignOut() lifts it once the
  // connection is stopped, but skips the bootstrap because the expired session was signed in.
  EXPECT_FALSE(f.flags.authRecoveryBlocked.value());
  EXPECT_EQ(f.count("device/init"), inits);  // the user decides first
  EXPECT_FALSE(f.state().loggedIn);

  f.ui.frame();
  f.ex.runUntilIdle();
  ASSERT_EQ(f.ui.dialogs.size(), 1u);
  std::vector<std::string> left;
  for (const auto& e : f.popups.open()) left.push_back(e.name);
  EXPECT_EQ(left, (std::vector<std::string>{kForceUpgradeRoute, kNetworkRecoveryRoute}));
  EXPECT_EQ(f.ui.toastDismissals, 2);
  auto dialog = f.ui.dialogs[0];
  EXPECT_EQ(dialog->message(), "Session expired, please sign in again");
  EXPECT_EQ(dialog->buttonText(), "Confirm");

  // The button finishes what the recovery left open: one bootstrap, hence one more "device/init",
  // then the mark is cleared and sign-in is offered.
  f.run(dialog->press());
  f.ex.runUntilIdle();
  EXPECT_EQ(f.count("device/init"), inits + 1);
  EXPECT_FALSE(f.flags.authSessionExpired.value());
  EXPECT_EQ(f.ui.signInDialogs, 1);
  EXPECT_FALSE(f.host.showingExpiredDialog());
}

TEST(AuthSessionCoordinatorTest, StopFailedKeepsTheBlockUntilTheStopIsConfirmed) {
  ExpiryFixture f;
  f.sessionExpiredOnServer("a@example.test");
  f.connection.phaseValue = Phase::connected;
  // The stop ends without the connection counting as stopped, so stopOldConnection() gives false
  // and afterSignOut() leaves the block set.
  f.connection.outcome = FakeSessionConnection::StopOutcome::stopFailed;
  EXPECT_EQ(f.codeOf(f.session->refreshUser()), "unauthorized");
  f.settle();
  EXPECT_TRUE(f.flags.authRecoveryBlocked.value());
  EXPECT_FALSE(f.coordinator.oldConnectionStopped());

  f.ui.chinese = true;
  f.ui.frame();
  f.ex.runUntilIdle();
  ASSERT_EQ(f.ui.dialogs.size(), 1u);
  auto dialog = f.ui.dialogs[0];
  // acknowledgeExpiredLogin() tries the stop again and throws "stop_failed" before it touches
  // either flag, which is why both are still set below and the dialog can be pressed again.
  f.run(dialog->press());
  EXPECT_EQ(dialog->status().value(), ExpiredDialogModel::Status::failedStopFailed);
  EXPECT_EQ(dialog->failureText(), "连接尚未安全关闭，请重试");
  EXPECT_EQ(dialog->buttonText(), "重试");
  EXPECT_EQ(f.debugLines,
            (std::vector<std::string>{"AuthSessionRecovery failed code=stop_failed"}));
  EXPECT_TRUE(f.flags.authRecoveryBlocked.value());
  EXPECT_TRUE(f.flags.authSessionExpired.value());

  // A stop that throws also counts as not stopped.
  f.connection.outcome = FakeSessionConnection::StopOutcome::throws;
  // The exception itself is swallowed by settled(); the connection state read afterwards decides,
  // so the dialog shows the same failure as before.
  f.run(dialog->press());
  EXPECT_EQ(dialog->status().value(), ExpiredDialogModel::Status::failedStopFailed);

  f.connection.outcome = FakeSessionConnection::StopOutcome::stopped;
  f.run(dialog->press());
  f.ex.runUntilIdle();
  EXPECT_FALSE(f.flags.authRecoveryBlocked.value());
  EXPECT_FALSE(f.flags.authSessionExpired.value());
  EXPECT_EQ(f.ui.signInDialogs, 1);
}

TEST(AuthSessionCoordinatorTest, FailedBootstrapKeepsTheDialogForARetry) {
  ExpiryFixture f;
  f.sessionExpiredOnServer("a@example.test");
  EXPECT_EQ(f.codeOf(f.session->refreshUser()), "unauthorized");
  f.settle();
  f.ui.frame();
  f.ex.runUntilIdle();
  ASSERT_EQ(f.ui.dialogs.size(), 1u);
  auto dialog = f.ui.dialogs[0];
  // Installed after settle(), so that it hits the bootstrap started by the button. That bootstrap
  // throws before the mark is cleared, and the mark keeps the retry possible.
  f.service.overrides["device/init"] = [](const ApiHttpRequest&) {
    return FakeRequestSender::answer(502, "");
  };
  f.run(dialog->press());
  EXPECT_EQ(dialog->status().value(), ExpiredDialogModel::Status::failedOther);
  EXPECT_EQ(dialog->failureText(), "Something went wrong. Please try again");
  EXPECT_EQ(dialog->buttonText(), "Retry");
  EXPECT_EQ(f.debugLines, (std::vector<std::string>{"AuthSessionRecovery failed code=http_502"}));
  EXPECT_TRUE(f.flags.authSessionExpired.value());
  // Tests for an empty optional, meaning the dialog is still open; a dialog closed with false
  // would fail here.
  EXPECT_FALSE(f.closedWith(dialog));
  f.service.overrides.clear();
  f.run(dialog->press());
  EXPECT_EQ(f.closedWith(dialog), true);
  EXPECT_FALSE(f.flags.authSessionExpired.value());
}

// The request that got the 401 belongs to a connect that the disconnect joins.
TEST(AuthSessionCoordinatorTest, UnauthorizedConnectDoesNotDeadlockTheRecovery) {
  ExpiryFixture f;
  f.sessionExpiredOnServer("");
  Task<void> connect = f.connection.connect("n-default");
  // The order that lets this finish: the local sign-out completes the handler, the connect then
  // fails, and the disconnect that joined it can end. A handler that waited for the whole recovery
  // would close the circle.
  EXPECT_EQ(f.codeOf(connect), "unauthorized");
  f.settle();
  EXPECT_EQ(f.connection.disconnects, 1);
  EXPECT_EQ(f.stops(), 1u);
  EXPECT_EQ(f.connection.phase(), Phase::idle);
  EXPECT_FALSE(f.flags.authRecoveryBlocked.value());
  EXPECT_EQ(f.token(), "guest-2");
  EXPECT_TRUE(f.state().bootstrapped);
}

// The request that got the 401 belongs to the bootstrap that the recovery starts again.
TEST(AuthSessionCoordinatorTest, UnauthorizedUserInfoDuringBootstrapDoesNotDeadlock) {
  for (const std::string email : {"", "a@example.test"}) {
    SCOPED_TRACE(email);
    ExpiryFixture f;
    f.sessionExpiredOnServer(email);
    Task<void> bootstrap = f.session->bootstrapShell();
    // This bootstrap fails as soon as the local sign-out is done. For the guest, the recovery then
    // runs a second one, which yields "guest-2"; for the signed-in user it runs none.
    EXPECT_EQ(f.codeOf(bootstrap), "unauthorized");
    f.settle();
    EXPECT_FALSE(f.flags.authRecoveryBlocked.value());
    if (email.empty()) {
      EXPECT_EQ(f.token(), "guest-2");
      EXPECT_TRUE(f.state().bootstrapped);
    } else {
      // Left as the recovery set it: signed out, not bootstrapped, the expiry marked.
      EXPECT_EQ(f.state(), ShellSessionState{});
      EXPECT_TRUE(f.flags.authSessionExpired.value());
    }
  }
}

// The request that got the 401 holds the credential lease and runs an identity change.
TEST(AuthSessionCoordinatorTest, UnauthorizedSignOutDoesNotDeadlock) {
  ExpiryFixture f;
  f.sessionExpiredOnServer("a@example.test");
  EXPECT_EQ(f.codeOf(f.session->signOutToGuest(f.client->credentialGeneration())), "unauthorized");
  f.settle();
  EXPECT_TRUE(f.flags.authSessionExpired.value());
  // The failed sign-out must have given up its identity change, or the bootstrap behind the
  // dialog's button could be held up by it.
  EXPECT_FALSE(f.tx().identityChangeInProgress());
  f.ui.frame();
  f.ex.runUntilIdle();
  ASSERT_EQ(f.ui.dialogs.size(), 1u);
  f.run(f.ui.dialogs[0]->press());
  EXPECT_EQ(f.token(), "guest-2");
}

TEST(AuthSessionCoordinatorTest, OvertakenStampIsIgnored) {
  ExpiryFixture f;
  f.sessionExpiredOnServer("");
  // Taken before the sign-in, which changes the identity. When the late 401 is reported with this
  // stamp, isCurrent() is false and the new user's session stays untouched.
  const SessionStamp old = f.tx().capture();
  f.run(f.session->signIn("a@example.test", "pw"));
  f.run(f.coordinator.onSessionUnauthorized(old));
  EXPECT_FALSE(f.coordinator.recovering());
  EXPECT_TRUE(f.state().loggedIn);
  EXPECT_FALSE(f.flags.authRecoveryBlocked.value());
}

TEST(AuthSessionHostTest, MarkFoundWithAUserSignedInAgainIsCleared) {
  ExpiryFixture f;
  f.sessionExpiredOnServer("a@example.test");
  f.ui.overlay = false;
  EXPECT_EQ(f.codeOf(f.session->refreshUser()), "unauthorized");
  f.settle();
  f.ui.frame();  // no overlay yet: tried again at the next frame
  EXPECT_TRUE(f.ui.dialogs.empty());
  f.service.expired.clear();
  f.run(f.session->signIn("b@example.test", "pw"));
  f.ui.overlay = true;
  // The mark is still set from the first user, but the host now finds someone signed in, so it
  // clears the mark instead of showing an outdated dialog.
  f.ui.frame();
  f.ex.runUntilIdle();
  EXPECT_TRUE(f.ui.dialogs.empty());
  EXPECT_FALSE(f.flags.authSessionExpired.value());
}

TEST(SessionModalObserverTest, StopsAfterFourPasses) {
  async::VirtualExecutor ex;
  PopupRegistry popups;
  SessionModalObserver observer(popups);
  // A pop-up that opens itself again whenever it is closed.
  std::vector<PopupRegistry::Registration> regs;
  int closes = 0;
  std::function<void()> open = [&]() {
    regs.push_back(popups.add(
        "korvix.stubborn",
        [&]() {
          ++closes;
          // Removing the closed entry before open() adds the next keeps a single element in regs,
          // so front() is the pop-up now being closed.
          regs.front().reset();
          regs.erase(regs.begin());
          open();
        },
        Task<void>::completed()));
  };
  open();
  async::runToCompletion(ex, observer.closeBusinessPopups());
  // Each pass finds one pop-up and closes it once, so the closes count the passes. Without the
  // limit this loop would not end.
  EXPECT_EQ(closes, SessionModalObserver::kMaxPasses);
}

}  // namespace
}  // namespace korvix::business
