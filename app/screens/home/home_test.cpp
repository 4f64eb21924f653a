/*
 * Checks the home page's rules as pure functions, then the controller over fake roles, then the
 * notice pop-up and the device headers dialog. The fixture is itself every role the controller
 * needs: tests set the connection, session and visibility cells, and read back the recorded calls,
 * toasts and gate phase. Time and tasks move only when a test runs the virtual executor, and frame
 * callbacks only when it calls runFrames(). An expectation made before either step therefore
 * checks what happened synchronously.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/errors/errors.h"
#include "app/screens/home/device_headers.h"
#include "app/screens/home/fake_home_roles.h"
#include "app/screens/home/home_page_controller.h"
#include "app/screens/home/home_rules.h"
#include "app/screens/home/notify_pop.h"

namespace korvix::screens {
namespace {

using namespace std::chrono_literals;
using P = ShellConnectionPhase;
using A = ConnectTapAction;

HomeConnection conn(P phase, bool switching = false, std::optional<std::string> code = {},
                    std::optional<std::string> active = {}) {
  HomeConnection c;
  c.phase = phase;
  c.switching = switching;
  c.errorCode = std::move(code);
  c.activeNodeKey = std::move(active);
  return c;
}

// The baseline in which no session rule stops a tap: with an idle connection decideConnectTap()
// reaches its last step and returns connect for jp-1. Tests break one part of it at a time.
HomeSession readySession() {
  HomeSession s;
  s.bootstrapped = s.hasSession = s.loggedIn = s.allowConnect = true;
  business::NodeSummary n;
  n.key = "jp-1";
  n.title = "Tokyo";
  s.selectedNode = n;
  return s;
}

TEST(ConnectTap, RuleTable) {
  struct Case {
    const char* name;
    P phase;
    bool switching;
    // Changes the ready session or the expiry marks for one case; nullptr leaves them as they are,
    // so that the phase and the switching flag alone decide.
    std::function<void(ConnectTapInput&)> tweak;
    A want;
  };
  const Case cases[] = {
      {"connecting cancels", P::connecting, false, nullptr, A::cancelConnect},
      {"disconnecting ignores", P::disconnecting, false, nullptr, A::nothing},
      {"switching while connecting counts as connected", P::connecting, true, nullptr,
       A::disconnect},
      {"expired session", P::idle, false, [](auto& i) { i.sessionExpired = true; }, A::nothing},
      {"coordinator busy", P::idle, false, [](auto& i) { i.handlingExpiredSession = true; },
       A::nothing},
      {"recovery block", P::connected, false, [](auto& i) { i.recoveryBlocked = true; },
       A::disconnectAndUnblock},
      {"not bootstrapped", P::idle, false, [](auto& i) { i.session.bootstrapped = false; },
       A::nothing},
      {"no session", P::idle, false, [](auto& i) { i.session.hasSession = false; }, A::bootstrap},
      {"needs login", P::idle, false,
       [](auto& i) {
         i.session.needLogin = true;
         i.session.allowConnect = false;
       },
       A::signIn},
      {"needs premium", P::idle, false,
       [](auto& i) {
         i.session.needPremium = true;
         // With allowConnect also false, the case shows the order of the rules: premium is asked
         // for before the general fallback to sign-in.
         i.session.allowConnect = false;
       },
       A::openPremium},
      {"may not connect", P::idle, false, [](auto& i) { i.session.allowConnect = false; },
       A::signIn},
      {"connected disconnects", P::connected, false, nullptr, A::disconnect},
      {"failed connects again", P::failed, false, nullptr, A::connect},
      {"no node", P::idle, false, [](auto& i) { i.session.selectedNode.reset(); }, A::noNode},
      {"blank node key", P::idle, false, [](auto& i) { i.session.selectedNode->key = ""; },
       A::noNode},
  };
  for (const Case& c : cases) {
    ConnectTapInput in;
    in.connection.phase = c.phase;
    in.connection.switching = c.switching;
    in.session = readySession();
    // Calling an empty std::function throws std::bad_function_call, so cases without a tweak are
    // skipped here.
    if (c.tweak) c.tweak(in);
    EXPECT_EQ(decideConnectTap(in), c.want) << c.name;
  }
}

// Covers both sides of the one-hour limit where the hours appear, hours with three digits, a
// fraction of a second that is cut and not rounded up, and a negative duration that reads as zero.
TEST(HomeRules, ElapsedText) {
  const std::pair<std::chrono::microseconds, const char*> cases[] = {
      {0us, "00:00"},      {std::chrono::seconds(59 * 60 + 59), "59:59"},    {1h, "01:00:00"},
      {100h, "100:00:00"}, {std::chrono::microseconds(61'999'999), "01:01"}, {-5s, "00:00"},
  };
  for (auto& [d, want] : cases) EXPECT_EQ(formatConnectionElapsed(d), want) << want;
}

TEST(HomeRules, RadarRings) {
  // Width 300 makes the largest radius 21 + 150 = 171, the number the radii below are built from.
  auto r0 = radarRings(0, 300);
  EXPECT_EQ(r0[0].radius, 0);
  EXPECT_EQ(r0[0].opacity, 0);
  EXPECT_DOUBLE_EQ(r0[1].radius, 171 * 0.75);  // ring 1 is a quarter behind: t = 0.75
  EXPECT_DOUBLE_EQ(r0[1].opacity, 0.25);
  // First visible from radius 80, at t = 80 / 171, with an opacity of about 0.53.
  auto a = radarRings(80.0 / 171, 300);
  EXPECT_NEAR(a[0].radius, 80, 1e-9);
  EXPECT_NEAR(a[0].opacity, 0.532, 0.001);
  // At radius 79 the fade alone would give about 0.54, so the zero comes from the cut-off at 80.
  auto b = radarRings(79.0 / 171, 300);
  EXPECT_EQ(b[0].opacity, 0);
  // Stops just short of 1, because a value of exactly 1 wraps to 0 and starts the ring again at
  // the centre.
  auto end = radarRings(0.9999999, 300);
  EXPECT_NEAR(end[0].radius, 171, 1e-3);
  EXPECT_NEAR(end[0].opacity, 0, 1e-6);
}

TEST(HomeRules, PanelLookFollowsTheEffectivePhase) {
  // The raw phase says connecting, so the connected text can only come from the switching flag.
  HomeConnection switching = conn(P::connecting, true);
  EXPECT_STREQ(panelLook(effectivePhase(switching)).textKey, "connection.connected");
  EXPECT_STREQ(panelLook(P::failed).textKey, "connection.tapToConnect");
  EXPECT_STREQ(panelLook(P::disconnecting).picture, "default");
  EXPECT_STREQ(panelLook(P::connecting).picture, "pause");
}

TEST(HomeRules, SignalPicture) {
  EXPECT_EQ(signalPictureOf(std::nullopt), 4);
  // Pairs of rate and picture: 1 and 3 pass through as the ends of the range, while zero, negative
  // and larger rates give 4.
  for (auto [rate, want] : {std::pair{0, 4}, {1, 1}, {3, 3}, {4, 4}, {9, 4}, {-1, 4}}) {
    business::NodeSummary n;
    n.rate = rate;
    EXPECT_EQ(signalPictureOf(n), want) << rate;
  }
}

TEST(HomeRules, DeviceHeaderText) {
  // Filled by position: version, device name, device id, the Chinese flag, network type. The name
  // ends up as the fallback label, and the empty network type becomes "unknown".
  DeviceHeaderInput in{"1.2.3", "办公室", "dev-1", true, ""};
  EXPECT_EQ(deviceHeaderText(in),
            "version: 1.2.3\ndevice-name: korvix-next\nos: windows\nimei: dev-1\n"
            "content-language: zh-cn\napp-id: 4\nnetwork-type: unknown");
  in.chinese = false;
  // A lone control character leaves nothing usable for a header, so the version falls back to
  // "unknown".
  in.appVersion = "\x01";
  in.networkType = "wifi";
  const std::string t = deviceHeaderText(in);
  EXPECT_NE(t.find("version: unknown\n"), std::string::npos);
  EXPECT_NE(t.find("content-language: en-us\n"), std::string::npos);
  // Taking the text after the last line feed checks two things: the network type comes last, and
  // no line feed follows it.
  EXPECT_EQ(t.substr(t.rfind('\n') + 1), "network-type: wifi");
}

// The home page over fakes of the connection, the session and the dialogs.
class HomeFixture : public ::testing::Test, protected FakeHomeRoles {
 protected:
  // The controller keeps references to these members and to the base class. Members are destroyed
  // in reverse order, so page, declared last, goes first and can still cancel its subscriptions
  // and dispose the gate. Keep page below the cells.
  async::VirtualExecutor ex;
  async::StateCell<HomeConnection> connection;
  async::StateCell<HomeSession> session{readySession()};
  async::StateCell<bool> visible{true};
  std::shared_ptr<HomePageController> page;

  void SetUp() override {
    // Makes a disconnect end clean: the cell turns idle without an error code, which is the state
    // the tap requires before it lifts the recovery block.
    onDisconnect = [this] { connection.set(conn(P::idle)); };
    page = HomePageController::create(HomePageDeps{.executor = ex,
                                                   .connection = connection,
                                                   .session = session,
                                                   .windowVisible = visible,
                                                   .connectionControl = *this,
                                                   .sessionControl = *this,
                                                   .nodes = *this,
                                                   .navigation = *this,
                                                   .feedback = *this});
  }
  void runFrames() {
    // The callbacks are moved out before they run, so one that asks for another frame adds to the
    // fresh list and not to the one being walked. The clear() is needed because a moved-from
    // vector has no promised content.
    auto f = std::move(frames);
    frames.clear();
    for (auto& cb : f) cb();
    // A frame callback may start a coroutine, as the diagnostics offer does, so the executor is
    // drained before the test looks at the results.
    ex.runUntilIdle();
  }
};

TEST_F(HomeFixture, TapConnectsTheSelectedNodeAndTellsAMissingNode) {
  auto t = page->onConnectTap();
  async::runToCompletion(ex, t);
  EXPECT_EQ(calls, std::vector<std::string>{"connect jp-1"});
  // Only the node is removed and the rest of the session still allows connecting, so the second
  // tap gets as far as the missing-node answer.
  session.update([](HomeSession& s) { s.selectedNode.reset(); });
  async::runToCompletion(ex, page->onConnectTap());
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].message, "T:no_node");
  EXPECT_EQ(toasts[0].kind, AlertType::error);
}

// A tap that needs the session first says why it failed when the service could not be reached.
TEST_F(HomeFixture, FailedBootstrapOfATapNamesAnUnreachableService) {
  session.update([](HomeSession& s) { s.hasSession = false; });
  bootstrapFails = true;
  // The network and timeout codes mean that no answer came. An HTTP 502 is an answer from a
  // server, so it gets the generic text.
  const std::pair<std::exception_ptr, const char*> cases[] = {
      {std::make_exception_ptr(business::ApiException("network", "network error")),
       "connection.serviceUnreachable"},
      {std::make_exception_ptr(business::ApiException("timeout", "request timed out")),
       "connection.serviceUnreachable"},
      {std::make_exception_ptr(business::ApiException("http_502", "HTTP 502", 502)),
       "genericError"},
  };
  for (const auto& [error, text] : cases) {
    // Cleared for each case, so the count of one below belongs to this tap alone.
    toasts.clear();
    bootstrapError = error;
    async::runToCompletion(ex, page->onConnectTap());
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].message, text);
  }
}

TEST_F(HomeFixture, FailedBootstrapToastsAndRecoveryBlockLiftsOnACleanStop) {
  session.update([](HomeSession& s) { s.hasSession = false; });
  bootstrapFails = true;
  async::runToCompletion(ex, page->onConnectTap());
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].message, "genericError");

  // The session is still missing, yet this tap does not bootstrap again, because the recovery
  // block is checked first. It disconnects, the hook sets the idle state, and the block is lifted.
  blocked = true;
  async::runToCompletion(ex, page->onConnectTap());
  EXPECT_FALSE(blocked);
}

TEST_F(HomeFixture, AnErrorCodeIsToastedOnceUntilTheErrorClears) {
  // Trace: the first state toasts; the second repeats the code and does not; "silent" has no text
  // but becomes the remembered code; idle clears it; "silent" is remembered again; the last state
  // brings a different code and toasts. That makes two.
  connection.set(conn(P::failed, false, "engine_unavailable"));
  connection.set(conn(P::connecting, false, "engine_unavailable"));
  connection.set(conn(P::failed, false, "silent"));  // no text: nothing shown
  connection.set(conn(P::idle));
  connection.set(conn(P::failed, false, "silent"));
  connection.set(conn(P::failed, false, "engine_unavailable"));
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_EQ(toasts[1].message, "T:engine_unavailable");
  EXPECT_EQ(CustomToast::durationFor(toasts[1].kind), 5s);
  // The gate is synced on states that show no toast too, so it holds the phase of the last one.
  EXPECT_EQ(gatePhase, P::failed);
}

TEST_F(HomeFixture, DiagnosticsOfferWaitsForAFrameAndAVisibleWindow) {
  connection.set(conn(P::failed, false, "connect_failed"));
  // Draining the executor does not run frame callbacks, so the offer must still be waiting.
  ex.runUntilIdle();
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "confirm?") == calls.end());
  visible.set(false);
  runFrames();  // hidden by then: no offer
  EXPECT_TRUE(std::find(calls.begin(), calls.end(), "confirm?") == calls.end());

  visible.set(true);
  // Without a state free of errors in between, the same code would count as already handled and
  // make no second offer.
  connection.set(conn(P::idle));
  diagName = "korvix-connect-diag-1.txt";
  connection.set(conn(P::failed, false, "connect_failed"));
  runFrames();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"confirm?", "share"}));
  EXPECT_EQ(toasts.back().message, "saved korvix-connect-diag-1.txt");
  EXPECT_EQ(toasts.back().kind, AlertType::success);

  connection.set(conn(P::idle));
  diagName.reset();
  connection.set(conn(P::failed, false, "connect_failed"));
  // The test still owns the page, so the weak pointer can be locked; it is the disposed mark that
  // stops the offer. The count stays at the one confirmation from the visible run above.
  page->dispose();
  runFrames();  // the page went away before the frame
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "confirm?"), 1);
}

TEST_F(HomeFixture, NoticeAndUpgradeFetchedWhileHiddenWaitForVisibility) {
  pop = business::NotifyPop{7, "Maintenance", "Tonight", "today"};
  upgrade = business::AppUpgradeInfo{1, "2.0", 0, "new", "https://x/y"};
  // Hidden before the first frame, so both results arrive with no window to show them and go into
  // the deferred slots. Until then only the prewarm is recorded.
  visible.set(false);
  page->onFirstFrame();
  ex.runUntilIdle();
  EXPECT_EQ(calls, std::vector<std::string>{"prewarm"});
  visible.set(true);
  // Becoming visible shows both without running the executor, the notice before the upgrade.
  EXPECT_EQ(calls, (std::vector<std::string>{"prewarm", "notice Maintenance", "upgrade 2.0"}));
  visible.set(false);
  visible.set(true);     // shown once
  page->onFirstFrame();  // the checks run once per page
  ex.runUntilIdle();
  EXPECT_EQ(calls.size(), 3u);
}

TEST_F(HomeFixture, NoticeWithoutDescriptionAndUpgradeWithoutNeedAreIgnored) {
  // Each fetch succeeds with a value, so it is the content that is refused: a notice with an empty
  // description and an upgrade whose needUpgrade is 0.
  pop = business::NotifyPop{7, "Title only", "", ""};
  upgrade = business::AppUpgradeInfo{0, "2.0", 0, "", ""};
  page->onFirstFrame();
  ex.runUntilIdle();
  EXPECT_EQ(calls, std::vector<std::string>{"prewarm"});
}

TEST_F(HomeFixture, RadarRunsOnlyWhileConnectedAndVisible) {
  EXPECT_FALSE(page->radarRunning().value());
  connection.set(conn(P::connected));
  EXPECT_TRUE(page->radarRunning().value());
  visible.set(false);
  EXPECT_FALSE(page->radarRunning().value());
  visible.set(true);
  EXPECT_TRUE(page->radarRunning().value());
  // The raw phase leaves connected here, and the radar would stop if it followed that phase
  // instead of the effective one.
  connection.set(conn(P::connecting, true));  // switching nodes counts as connected
  EXPECT_TRUE(page->radarRunning().value());
  EXPECT_EQ(gatePhase, P::connected);
  connection.set(conn(P::disconnecting));
  EXPECT_FALSE(page->radarRunning().value());
}

TEST_F(HomeFixture, PickingAnotherNodeWhileConnectedReconnectsTheSameOneDoesNot) {
  connection.set(conn(P::connected, false, {}, "jp-1"));
  picked = session.value().selectedNode;
  async::runToCompletion(ex, page->pickNode());
  // Picking the active node still stores the selection; only the restart is left out.
  EXPECT_EQ(calls, std::vector<std::string>{"select jp-1"});
  picked->key = "us-2";
  async::runToCompletion(ex, page->pickNode());
  EXPECT_EQ(calls.back(), "reconnect us-2");

  // Signed out and in again while the picker was up: the old session's choice is dropped...
  calls.clear();
  // Holds the picker open, so the credential generation can change between the tap and the choice.
  // The node chosen then carries the earlier generation, and the pick ends before selectNode(),
  // which is why not even a selection is recorded.
  holdPicker = true;
  auto t = page->pickNode();
  generation = 2;
  picked->key = "de-3";
  picker.setValue(picked);
  async::runToCompletion(ex, t);
  EXPECT_TRUE(calls.empty());
  // ...and a choice from the new session's list, which the picker loaded after the change, holds.
  holdPicker = false;
  // The choice now carries the same generation as the session, so it is selected and, as the
  // connection is still up on jp-1, restarts it on de-3.
  pickedFor = 2;
  async::runToCompletion(ex, page->pickNode());
  EXPECT_EQ(calls, (std::vector<std::string>{"select de-3", "reconnect de-3"}));
}

// Which connection states a pick restarts, and on which node (selected before: jp-1).
TEST_F(HomeFixture, PickedNodeRestartsOnlyARunningConnectionOnAnotherNode) {
  struct Case {
    HomeConnection c;
    std::string picked;
    bool reconnects;
  };
  // The active node decides when the connection names one: during a switch to de-3, picking jp-1
  // restarts although jp-1 was the selected node. When no active key is set, the earlier selection
  // is compared, so jp-1 does not restart and us-2 does. Idle, failed and disconnecting
  // connections are left alone.
  const Case cases[] = {
      {conn(P::idle), "us-2", false},
      {conn(P::failed, false, "connect_failed", "jp-1"), "us-2", false},
      {conn(P::disconnecting, false, {}, "jp-1"), "us-2", false},
      {conn(P::connecting, false, {}, "jp-1"), "us-2", true},
      {conn(P::connecting, false, {}, "jp-1"), "jp-1", false},
      {conn(P::idle, true, {}, "de-3"), "jp-1", true},  // a node switch counts as connected
      {conn(P::connected, false, {}, "de-3"), "de-3", false},
      {conn(P::connected), "jp-1", false},  // no active key: the node selected before
      {conn(P::connected), "us-2", true},
  };
  for (const Case& c : cases) {
    calls.clear();
    connection.set(c.c);
    // Each case starts again from a copy of the session's node and replaces just the key.
    picked = session.value().selectedNode;
    picked->key = c.picked;
    async::runToCompletion(ex, page->pickNode());
    // The selection is expected in each case, restarted or not, and it comes before the reconnect.
    std::vector<std::string> want{"select " + c.picked};
    if (c.reconnects) want.push_back("reconnect " + c.picked);
    EXPECT_EQ(calls, want) << int(c.c.phase) << " " << c.picked;
  }
}

TEST_F(HomeFixture, DisposingThePageDisposesItsSignalGate) {
  EXPECT_EQ(gatePhase, P::idle);  // synced once at start
  connection.set(conn(P::connected));
  EXPECT_EQ(gatePhase, P::connected);
  // The raw phase is disconnecting, but a switch in progress makes the gate see connected.
  connection.set(conn(P::disconnecting, true));
  EXPECT_EQ(gatePhase, P::connected);  // the effective phase
  page->dispose();
  EXPECT_TRUE(gateDisposed);
  // The cell changes after disposal, and the gate must keep its old phase because the page's
  // subscription was cancelled.
  connection.set(conn(P::idle));
  EXPECT_EQ(gatePhase, P::connected);
}

TEST_F(HomeFixture, PremiumSheetIsSingleAndSignInWithoutAccount) {
  auto a = page->openPremium();
  // The first call is still waiting for the sheet and has set the open flag, so this one is done
  // at once, without the executor running.
  auto b = page->openPremium();
  EXPECT_TRUE(b.done());
  EXPECT_TRUE(page->premiumSheetOpen());
  // Closes the sheet. The flag drops only when the first coroutine resumes, so the executor runs
  // before it is checked.
  premiumSheet.setValue();
  async::runToCompletion(ex, a);
  EXPECT_FALSE(page->premiumSheetOpen());
  // Without a signed-in user the premium request goes to sign-in and opens no sheet.
  session.update([](HomeSession& s) { s.loggedIn = false; });
  async::runToCompletion(ex, page->openPremium());
  EXPECT_EQ(calls.back(), "signIn");
}

TEST_F(HomeFixture, ResumeNudgesThePayPollAndRefreshesOnlyASignedInUser) {
  page->onResumed();
  ex.runUntilIdle();
  EXPECT_EQ(calls, (std::vector<std::string>{"nudge", "refresh"}));
  session.update([](HomeSession& s) { s.loggedIn = false; });
  // Signed out, the resume still nudges the payment poll but skips the refresh, and opening the
  // drawer adds nothing. One more "nudge" is thus all that is expected.
  page->onResumed();
  page->onDrawerOpened();
  ex.runUntilIdle();
  EXPECT_EQ(calls, (std::vector<std::string>{"nudge", "refresh", "nudge"}));
}

// One stop happens while the window is visible and one while it is hidden. Each must use its own
// channel only, so there is exactly one toast and one desktop notification, with the text that
// fits the reason.
TEST_F(HomeFixture, FreeTimeStopToastsWhenVisibleAndNotifiesWhenHidden) {
  page->onSignalStopped(shell::SignalStopReason::vipNode);
  visible.set(false);
  page->onSignalStopped(shell::SignalStopReason::notAllowed);
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0].message, "vipNodeCanNotConnect");
  EXPECT_EQ(desktop, std::vector<std::string>{"freeTimeEndMsg"});
}

}  // namespace
}  // namespace korvix::screens

namespace korvix::screens {
namespace {

TEST(NotifyPop, ShowsFor15SecondsAfterTheLatestShowUntilDismissed) {
  async::VirtualExecutor ex;
  NotifyPopController pops(ex);
  business::NotifyPop a;
  a.notifyId = 7;
  a.title = "A";
  a.desc = "first";
  // The copy keeps the id 7 and changes the title, so the replacement has to restart the time even
  // for a notice with the same id.
  business::NotifyPop b = a;
  b.title = "B";
  pops.show(a);
  ASSERT_TRUE(pops.state().value());
  EXPECT_EQ(pops.state().value()->notifyId, 7);
  ex.advance(10s);
  pops.show(b);
  // B was shown at 10 s and this is 24 s, past the 15 s at which A would have ended. One more
  // second reaches 25 s, the end of B's own time.
  ex.advance(14s);  // A's timer would have fired by now
  ASSERT_TRUE(pops.state().value());
  EXPECT_EQ(pops.state().value()->title, "B");
  ex.advance(1s);
  EXPECT_FALSE(pops.state().value());
  pops.show(a);
  pops.dismiss();
  EXPECT_FALSE(pops.state().value());
  pops.show(b);
  pops.dispose();
  // Goes beyond the 15 s with the notice still set, which shows that disposal stopped the timer
  // from clearing it.
  ex.advance(20s);
  EXPECT_TRUE(pops.state().value());  // nothing changes after disposal
}

TEST(DeviceHeadersDialog, NetworkTypeLineWaitsForTheLookup) {
  async::VirtualExecutor ex;
  for (bool fails : {false, true}) {
    async::Promise<std::string> lookup;
    StubDeviceHeaders d;
    async::Task<std::string> pending = lookup.task();
    d.readInput = [&] {
      // The input carries "stale" as its network type, so the last header line shows whether the
      // lookup's result, or "unknown" after a failure, has replaced it.
      return withNetworkType(DeviceHeaderInput{"1.0", "pc", "id", false, "stale"}, pending);
    };
    auto dialog = DeviceHeadersDialog::create(d);
    async::Task<void> shown = dialog->show();
    // The lookup has no result yet, so show() is still waiting even though the executor has
    // nothing left to run.
    ex.runUntilIdle();
    EXPECT_FALSE(dialog->open().value());  // not before the network type is known
    if (fails) {
      lookup.fail(std::runtime_error("no channel"));
    } else {
      lookup.setValue("ethernet");
    }
    async::runToCompletion(ex, shown);
    ASSERT_TRUE(dialog->open().value());
    const std::string& t = dialog->text();
    EXPECT_EQ(t.substr(t.rfind('\n') + 1),
              fails ? "network-type: unknown" : "network-type: ethernet");
  }
}

TEST(DeviceHeadersDialog, CopyAndShareOutcomes) {
  async::VirtualExecutor ex;
  std::vector<CustomToast> toasts;
  // The callbacks below capture these flags and the report by reference, so the test can change an
  // outcome after the dialog has been created.
  bool clipboardFails = false, exportFails = false;
  std::optional<std::string> report;
  std::string clipboard;
  StubDeviceHeaders d;
  d.readInput = [] {
    return async::Task<DeviceHeaderInput>::fromValue(
        DeviceHeaderInput{"1.0", "pc", "id", false, "wifi"});
  };
  d.copy = [&](std::string t) {
    if (clipboardFails) {
      return async::Task<void>::fromError(std::make_exception_ptr(std::runtime_error("busy")));
    }
    clipboard = t;
    return async::Task<void>::completed();
  };
  d.share = [&] {
    if (exportFails) {
      return async::Task<std::optional<std::string>>::fromError(
          std::make_exception_ptr(std::runtime_error("disk")));
    }
    return async::Task<std::optional<std::string>>::fromValue(report);
  };
  d.toasts = [&](CustomToast t) { toasts.push_back(t); };
  d.savedText = [](const std::string& f) { return "saved " + f; };
  auto dialog = DeviceHeadersDialog::create(d);
  async::runToCompletion(ex, dialog->show());
  ASSERT_TRUE(dialog->open().value());
  // Seven header lines joined without a trailing line feed contain six of them.
  EXPECT_EQ(std::count(dialog->text().begin(), dialog->text().end(), '\n'), 6);

  // Nothing recorded yet: the dialog stays open with the error toast; so it does on failures.
  async::runToCompletion(ex, dialog->share());
  // With the flag set, the export fails instead of returning an empty report, and the toast
  // changes from the "empty" text to the generic error.
  exportFails = true;
  async::runToCompletion(ex, dialog->share());
  clipboardFails = true;
  async::runToCompletion(ex, dialog->copy());
  EXPECT_TRUE(dialog->open().value());
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_EQ(toasts[0].message, "about.shareConnectDiagEmpty");
  EXPECT_EQ(toasts[1].message, "genericError");
  EXPECT_EQ(toasts[2].message, "genericError");

  // The same dialog can be tried again after a failure; a copy that works closes it and leaves the
  // full header text on the clipboard.
  clipboardFails = false;
  async::runToCompletion(ex, dialog->copy());
  EXPECT_FALSE(dialog->open().value());
  EXPECT_EQ(clipboard, dialog->text());
  EXPECT_EQ(toasts.back().kind, AlertType::success);

  exportFails = false;
  report = "korvix-connect-diag-x.txt";
  // The successful copy closed the dialog, so it is shown again before the sharing that now has a
  // report to name.
  async::runToCompletion(ex, dialog->show());
  async::runToCompletion(ex, dialog->share());
  EXPECT_FALSE(dialog->open().value());
  EXPECT_EQ(toasts.back().message, "saved korvix-connect-diag-x.txt");
}

}  // namespace
}  // namespace korvix::screens
