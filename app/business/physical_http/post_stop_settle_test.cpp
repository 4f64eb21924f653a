/*
 * Checks the settle gate on a virtual clock, so each case can state the exact millisecond at which
 * the gate opens. A scripted status source plays the engine and counts how often it is asked, and
 * the actions passed to the gate return their own start time. Together with the diagnostic lines
 * this shows who ran a settle, who merely waited and how many drains took place.
 */
#include "app/business/physical_http/post_stop_settle.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/async/errors.h"
#include "app/async/testing.h"

namespace korvix::business {
namespace {

using namespace std::chrono_literals;
using async::Promise;
using async::Task;

// The engine's answers to the settle's status polls, in order; the last one repeats.
struct StatusScript {
  enum class Kind { kState, kFail, kHang };
  struct Step {
    Kind kind;
    std::string state;
  };
  std::deque<Step> steps;
  int calls = 0;
  // Keeps the promises of unanswered polls alive, so that their tasks stay open for the whole
  // test.
  std::vector<Promise<std::string>> hanging;

  Task<std::string> next() {
    ++calls;
    // The last step is copied but not removed, which makes it repeat. `steps` must hold at least
    // one entry before the first poll, as back() on an empty deque is undefined.
    Step s = steps.size() > 1 ? steps.front() : steps.back();
    if (steps.size() > 1) steps.pop_front();
    switch (s.kind) {
      case Kind::kState:
        return Task<std::string>::fromValue(s.state);
      case Kind::kFail:
        return Task<std::string>::fromError(
            std::make_exception_ptr(async::PlatformException("ENGINE_IPC", "no helper")));
      case Kind::kHang:
        break;
    }
    hanging.emplace_back();
    return hanging.back().task();
  }
};

StatusScript::Step state(std::string s) { return {StatusScript::Kind::kState, std::move(s)}; }
const StatusScript::Step kFail{StatusScript::Kind::kFail, ""};
const StatusScript::Step kHang{StatusScript::Kind::kHang, ""};

struct SettleFixture : ::testing::Test {
  async::VirtualExecutor ex;
  WindowsPostStopSettle gate;
  StatusScript status;
  std::vector<std::string> diag;

  SettleFixture() {
    gate.setEnabled(true);
    gate.setStatusProbe([this]() { return status.next(); });
  }

  SettleOptions withDiag() {
    SettleOptions o;
    o.onDiag = [this](const std::string& line) { diag.push_back(line); };
    return o;
  }

  // An action that notes the virtual time at which it started.
  std::function<Task<int64_t>()> stamp() {
    return [this]() {
      return Task<int64_t>::fromValue(
          std::chrono::duration_cast<std::chrono::milliseconds>(ex.elapsed()).count());
    };
  }
};

TEST_F(SettleFixture, NothingPendingPassesAtOnceWithoutAskingTheEngine) {
  // Scripted so that an unwanted poll would show in the call count instead of reading an empty
  // script.
  status.steps = {state("Idle")};
  EXPECT_TRUE(async::runToCompletion(ex, gate.consume()));
  EXPECT_EQ(ex.elapsed(), 0ms);
  EXPECT_EQ(status.calls, 0);
}

TEST_F(SettleFixture, DrainEndsByReasonAndAlwaysWaitsTheDelay) {
  struct Case {
    const char* name;
    std::deque<StatusScript::Step> steps;
    bool probe;
    const char* reason;
    std::chrono::milliseconds elapsed;
    int calls;
  };
  // Times are polling plus the 400 ms delay. Polls at 0, 50 and 100 ms give 500 ms; an engine that
  // never gets idle is asked at 0, 50 and so on up to 1950 ms, which is 40 polls, and the 2000 ms
  // deadline plus the delay gives 2400 ms.
  const Case cases[] = {
      {"idle after two polls",
       {state("Stopping"), state("Running"), state("Idle")},
       true,
       "idle",
       500ms,
       3},
      {"never idle", {state("Running")}, true, "timeout", 2400ms, 40},
      {"status fails", {kFail}, true, "status_error", 400ms, 1},
      // A probe that never answers is cut off at the deadline instead of holding the gate.
      {"status hangs", {kHang}, true, "timeout", 2400ms, 1},
      {"no status probe", {state("Idle")}, false, "idle", 400ms, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A clock and a gate per case, so elapsed time and pending stops don't carry over.
    async::VirtualExecutor local;
    WindowsPostStopSettle g;
    StatusScript s;
    s.steps = c.steps;
    g.setEnabled(true);
    if (c.probe) g.setStatusProbe([&s]() { return s.next(); });
    std::vector<std::string> lines;
    SettleOptions o;
    o.onDiag = [&lines](const std::string& l) { lines.push_back(l); };
    g.mark();
    EXPECT_TRUE(async::runToCompletion(local, g.consume(o)));
    EXPECT_EQ(local.elapsed(), c.elapsed);
    EXPECT_EQ(s.calls, c.calls);
    // The `ms` value is the configured delay, not the time spent, so it is 400 in every case.
    EXPECT_EQ(lines, std::vector<std::string>{std::string("phase=windowsSettle reason=") +
                                              c.reason + " ms=400"});
    EXPECT_FALSE(g.pending());
    EXPECT_FALSE(g.settling());
  }
}

TEST_F(SettleFixture, CallersShareOneSettleAndAMarkDuringItDrainsAgain) {
  status.steps = {state("Idle")};
  gate.mark();
  Task<std::optional<int64_t>> first = gate.runAfterSettled(stamp(), withDiag());
  Task<std::optional<int64_t>> second = gate.runAfterSettled(stamp());
  ex.advance(100ms);
  gate.mark();  // a second stop while the first settle waits its delay
  // The first drain ends at 400 ms and finds the generation changed by the stop at 100 ms; the
  // second one takes another 400 ms, so both callers start at 800 ms.
  EXPECT_EQ(async::runToCompletion(ex, first), std::optional<int64_t>(800));
  EXPECT_EQ(async::runToCompletion(ex, second), std::optional<int64_t>(800));
  // One settle, drained twice: the engine was asked once per drain, not once per caller.
  EXPECT_EQ(status.calls, 2);
  // Both lines go to the first caller's options, because the caller that starts a settle supplies
  // the options for all its drains.
  EXPECT_EQ(diag.size(), 2u);
  EXPECT_FALSE(gate.pending());
}

TEST_F(SettleFixture, ACallerThatStopsBeingCurrentLeavesTheStopPendingForTheNext) {
  status.steps = {state("Idle")};
  gate.mark();
  bool current = true;
  SettleOptions starter;
  starter.isCurrent = [&current]() { return current; };
  Task<std::optional<int64_t>> abandoned = gate.runAfterSettled(stamp(), starter);
  ex.advance(100ms);
  // Joins the settle that the first caller started at 0 ms.
  Task<std::optional<int64_t>> waiting = gate.runAfterSettled(stamp());
  ex.advance(100ms);
  // Changes at 200 ms, in the middle of the delay; the drain looks at it again only once the delay
  // is over.
  current = false;
  EXPECT_EQ(async::runToCompletion(ex, abandoned), std::nullopt);
  // The starter gave up at the end of its delay (400 ms); the waiter then settles on its own.
  EXPECT_EQ(async::runToCompletion(ex, waiting), std::optional<int64_t>(800));
  // One poll for the abandoned settle and one for the waiter's own.
  EXPECT_EQ(status.calls, 2);
  EXPECT_FALSE(gate.pending());
}

TEST_F(SettleFixture, DisabledGateLetsEverythingThrough) {
  gate.setEnabled(false);
  gate.mark();
  // With the gate on, this state would cost the full 2400 ms; a start at 0 ms shows that nothing
  // was polled.
  status.steps = {state("Running")};
  EXPECT_EQ(async::runToCompletion(ex, gate.runAfterSettled(stamp())), std::optional<int64_t>(0));
  // Even a disabled gate answers false to a caller that is no longer current.
  SettleOptions gone;
  gone.isCurrent = []() { return false; };
  EXPECT_FALSE(async::runToCompletion(ex, gate.consume(gone)));
  EXPECT_EQ(status.calls, 0);
}

}  // namespace
}  // namespace korvix::business
