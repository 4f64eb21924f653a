/*
 * Drives the gate and the elapsed counter on a virtual clock, so that periods pass without real
 * waiting. Rig replaces the gate's dependencies with lambdas that record their calls, and holds
 * each signal open until Answer, which lets a test alter the connection while a signal is out.
 */
#include "app/shell/connection/free_time_gate.h"

#include <gtest/gtest.h>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"

namespace korvix::shell {
namespace {

using namespace std::chrono_literals;

struct Rig {
  async::VirtualExecutor loop;
  ConnectionSnapshot conn{ShellConnectionPhase::connected, "ui-1-1", "hk"};
  std::optional<business::NodeSummary> selected;
  std::vector<std::string> signals;
  // One promise for each signal sent; Answer fulfils the newest.
  std::vector<std::shared_ptr<async::Promise<std::shared_ptr<const business::UserSession>>>>
      pending;
  std::vector<std::string> disconnects;
  std::vector<SignalStopReason> stops;
  int applied = 0;
  // Declared last and so released first, while the loop its destructor may cancel a timer on still
  // exists.
  std::shared_ptr<FreeTimeSignalGate> gate;

  Rig() {
    business::NodeSummary n;
    n.key = "hk";
    selected = n;
    // The lambdas capture this Rig by address, so it must stay where it was built.
    gate = FreeTimeSignalGate::create(FreeTimeGateDeps{
        loop, [this] { return conn; }, [this] { return selected; },
        [this](std::string key) {
          signals.push_back(key);
          pending.push_back(
              std::make_shared<async::Promise<std::shared_ptr<const business::UserSession>>>());
          return pending.back()->task();
        },
        [this](std::shared_ptr<const business::UserSession>, std::function<bool()> should) {
          // Asks the gate's condition before counting, so `applied` shows whether the answer was
          // still wanted.
          if (!should()) return async::Task<bool>::fromValue(false);
          ++applied;
          return async::Task<bool>::fromValue(true);
        },
        [this](std::string opId) {
          disconnects.push_back(opId);
          return async::Task<bool>::fromValue(true);
        },
        [this](SignalStopReason r) { stops.push_back(r); }});
  }
  // Needs a signal to be out, as it takes the last promise. Running the loop until idle lets tick
  // finish before the expectations are checked.
  void Answer(int64_t allow, int64_t vip) {
    business::UserSession u;
    u.allowConnect = allow;
    u.isVip = vip;
    pending.back()->setValue(std::make_shared<const business::UserSession>(u));
    loop.runUntilIdle();
  }
};

// Leaving the connected phase at 29 seconds must cancel the timer, not just delay it: 60 seconds
// later there is still no signal.
TEST(FreeTimeGate, NeverAtOnceAndNotBefore30Seconds) {
  Rig r;
  r.gate->sync(ShellConnectionPhase::connected);
  r.loop.advance(29s);
  r.gate->sync(ShellConnectionPhase::idle);
  r.loop.advance(60s);
  EXPECT_TRUE(r.signals.empty());
}

TEST(FreeTimeGate, StopsWhenNotAllowedOrVipOnly) {
  struct Case {
    int64_t type, allow, vip;
    std::optional<SignalStopReason> want;
  };
  // The last two rows are the counterparts of the second: VIP lifts the stop on a type 1 node, and
  // a type 0 node does not ask for VIP.
  const Case cases[] = {
      {0, 0, 0, SignalStopReason::notAllowed},
      {1, 1, 0, SignalStopReason::vipNode},
      {1, 1, 1, std::nullopt},
      {0, 1, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    Rig r;
    r.selected->type = c.type;
    r.gate->sync(ShellConnectionPhase::connected);
    r.loop.advance(30s);
    // An assertion that ends the test, because Answer would otherwise read from an empty list.
    ASSERT_EQ(r.signals, std::vector<std::string>{"hk"});
    r.Answer(c.allow, c.vip);
    EXPECT_EQ(r.applied, 1);
    if (c.want) {
      EXPECT_EQ(r.disconnects, std::vector<std::string>{"ui-1-1"});
      EXPECT_EQ(r.stops, std::vector<SignalStopReason>{*c.want});
    } else {
      EXPECT_TRUE(r.disconnects.empty());
    }
  }
}

TEST(FreeTimeGate, ASwitchDuringTheSignalDropsItsAnswer) {
  Rig r;
  r.gate->sync(ShellConnectionPhase::connected);
  r.loop.advance(30s);
  // The op id stays the same, so the changed node key alone must make the answer stale. The answer
  // forbids connecting and would otherwise cause a disconnect.
  r.conn.activeNodeKey = "jp";
  r.Answer(0, 0);
  EXPECT_EQ(r.applied, 0);
  EXPECT_TRUE(r.disconnects.empty());
}

TEST(FreeTimeGate, ASlowSignalSkipsTheNextExpiry) {
  Rig r;
  r.gate->sync(ShellConnectionPhase::connected);
  r.loop.advance(30s);
  // The signal sent at 30 seconds is unanswered at 60, so that expiry sends nothing; after the
  // answer, the one at 90 sends the second.
  r.loop.advance(30s);  // the first is still out
  EXPECT_EQ(r.signals.size(), 1u);
  r.Answer(1, 0);
  r.loop.advance(30s);
  EXPECT_EQ(r.signals.size(), 2u);
  r.gate->dispose();
  // A disposed gate stays off: a new sync does not arm it again.
  r.gate->sync(ShellConnectionPhase::connected);
  r.loop.advance(90s);
  EXPECT_EQ(r.signals.size(), 2u);
}

TEST(ConnectionElapsed, CountsWholeSecondsAndResets) {
  async::VirtualExecutor loop;
  ConnectionElapsedController c(loop);
  c.syncPhase(ShellConnectionPhase::connected);
  loop.advance(999ms);
  // The first tick is due at 1000 ms, so 999 ms still shows zero.
  EXPECT_EQ(c.state().value(), 0s);
  loop.advance(1ms);
  EXPECT_EQ(c.state().value(), 1s);
  loop.advance(61s);
  EXPECT_EQ(c.state().value(), 62s);
  c.syncPhase(ShellConnectionPhase::connected);  // a switch keeps counting
  loop.advance(1s);
  EXPECT_EQ(c.state().value(), 63s);
  // The reset also cancels the tick, so five more seconds leave the value at zero.
  c.syncPhase(ShellConnectionPhase::idle);
  EXPECT_EQ(c.state().value(), 0s);
  loop.advance(5s);
  EXPECT_EQ(c.state().value(), 0s);
}

}  // namespace
}  // namespace korvix::shell
