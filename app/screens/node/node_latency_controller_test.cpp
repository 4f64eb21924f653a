/*
 * Drives the latency controller step by step: a request queues nodes, the prober holds its probes
 * until a test answers one by position, and running the executor until idle lets the controller
 * record the answer and start the next probe. Time moves through `advance`, which is how samples
 * are aged past the freshness limit. The two owners are told apart by the addresses of two fixture
 * members. The label cases need none of this, since a label depends on its sample alone.
 */
#include "app/screens/node/node_latency_controller.h"

#include <gtest/gtest.h>

#include "app/async/virtual_executor.h"
#include "app/screens/node/test_support.h"

namespace korvix::screens {
namespace {

using namespace std::chrono_literals;
using testing::ManualProber;
using testing::nodes;

class LatencyTest : public ::testing::Test {
 protected:
  // Answers every pending probe with `ms` until nothing is pending.
  void drain(std::int64_t ms = 40) {
    // Runs before the first look at `calls`, so that probes still waiting for a turn of the loop
    // are pending by then.
    ex.runUntilIdle();
    while (!prober.calls.empty()) {
      prober.answerMs(0, ms);
      // An answer frees a worker, which may take the next queued key, so `calls` can fill again
      // until the queue is used up.
      ex.runUntilIdle();
    }
  }

  // The executor and prober come before the controller because members are destroyed in reverse
  // order and both must outlive it.
  async::VirtualExecutor ex;
  ManualProber prober;
  NodeLatencyController latency{prober, ex};
  int ownerA = 0;
  int ownerB = 0;
};

TEST_F(LatencyTest, AtMostFiveProbesInFlightAndEveryKeyRecorded) {
  auto done = latency.probeListedNodes(nodes(0, 12), false, true, &ownerA, {}, nullptr);
  ex.runUntilIdle();
  EXPECT_EQ(prober.calls.size(), 5u);
  EXPECT_TRUE(latency.state().probing);
  EXPECT_EQ(latency.state().progressTotal, 12);
  // Position 2 is k2. Its answer frees one worker for a sixth key, so five probes stay in flight
  // while progress is 1 of 12.
  prober.answerMs(2, 33);
  ex.runUntilIdle();
  EXPECT_EQ(prober.calls.size(), 5u);
  EXPECT_EQ(latency.state().progressIndex, 1);
  EXPECT_EQ(latency.state().activeNodeKey, "k2");
  drain();
  EXPECT_EQ(prober.maxInFlight, 5);
  ASSERT_TRUE(done.done());
  EXPECT_FALSE(latency.state().probing);
  EXPECT_EQ(latency.state().activeNodeKey, "");
  EXPECT_EQ(latency.state().samples.size(), 12u);
  EXPECT_EQ(latency.state().sampleFor("k2")->ms, 33);
}

TEST_F(LatencyTest, SameOwnerAppendsOnlyNewAndStaleKeysAndOtherwiseDoesNothing) {
  // k0..k2 measured long ago, k3 measured recently.
  auto old = latency.probeListedNodes(nodes(0, 3), false, true, &ownerA, {}, nullptr);
  drain();
  // Puts k0..k2 exactly at the 600 s limit, hence stale, while k3 is measured after the jump and
  // stays fresh.
  ex.advance(600s);
  auto recent = latency.probeListedNodes(nodes(3, 1), false, true, &ownerA, {}, nullptr);
  drain();

  auto running = latency.probeListedNodes(nodes(10, 2), false, true, &ownerA, {}, nullptr);
  ex.runUntilIdle();
  const auto generation = latency.generation();
  auto ignored = latency.probeListedNodes(nodes(20, 3), false, false, &ownerA, {}, nullptr);
  ASSERT_TRUE(ignored.done());
  EXPECT_EQ(latency.state().progressTotal, 2);

  // k10 is already queued, k3 is fresh; k0..k2 are stale, k30 is new.
  std::vector<NodeSummary> more = nodes(0, 4);
  more.push_back(testing::node("k10"));
  more.push_back(testing::node("k30"));
  auto appended = latency.probeListedNodes(more, true, false, &ownerA, {}, nullptr);
  ex.runUntilIdle();
  EXPECT_EQ(latency.generation(), generation);
  // The two keys of the running batch plus k0, k1, k2 and k30 make 6.
  EXPECT_EQ(latency.state().progressTotal, 6);
  // k10 and k11 hold two of the five slots and k0..k2 take the other three, so k30 has to wait.
  EXPECT_EQ(prober.pendingKeys(), (std::vector<std::string>{"k10", "k11", "k0", "k1", "k2"}));
  EXPECT_FALSE(appended.done());
  drain();
  EXPECT_TRUE(appended.done() && running.done());
  EXPECT_EQ(prober.total, 4 + 6);
}

TEST_F(LatencyTest, ForceRestartsUnderANewGenerationAndAnotherOwnerCancelsTheFirst) {
  auto first = latency.probeListedNodes(nodes(0, 3), false, false, &ownerA, {}, nullptr);
  ex.runUntilIdle();
  const auto g1 = latency.generation();
  prober.answerMs(0, 10);
  ex.runUntilIdle();

  auto forced = latency.probeListedNodes(nodes(0, 3), false, true, &ownerA, {}, nullptr);
  ex.runUntilIdle();
  EXPECT_GT(latency.generation(), g1);
  EXPECT_EQ(latency.state().progressTotal, 3);  // k0 measured again though fresh
  // The old batch's answers are dropped.
  prober.answerMs(0, 999);
  // k1 and k2 of the first batch were pending before the forced probes, so answering position 0
  // twice reaches those two.
  prober.answerMs(0, 999);
  ex.runUntilIdle();
  EXPECT_TRUE(first.done());
  EXPECT_EQ(latency.state().sampleFor("k0")->ms, 10);

  auto other = latency.probeListedNodes(nodes(5, 1), false, false, &ownerB, {}, nullptr);
  ex.runUntilIdle();
  drain(7);
  EXPECT_TRUE(forced.done());
  EXPECT_TRUE(other.done());
  EXPECT_EQ(latency.state().sampleFor("k5")->ms, 7);
  EXPECT_FALSE(latency.state().probing);
}

TEST_F(LatencyTest, FreshnessEndsAtSixHundredSeconds) {
  auto a = latency.probeListedNodes(nodes(0, 1), false, true, &ownerA, {}, nullptr);
  drain();
  ex.advance(599s);
  auto fresh = latency.probeListedNodes(nodes(0, 1), false, false, &ownerA, {}, nullptr);
  EXPECT_TRUE(fresh.done());
  EXPECT_FALSE(latency.state().probing);
  ex.advance(1s);
  auto stale = latency.probeListedNodes(nodes(0, 1), false, false, &ownerA, {}, nullptr);
  ex.runUntilIdle();
  EXPECT_EQ(prober.calls.size(), 1u);
  drain();
}

TEST_F(LatencyTest, PriorityKeysGoFirstInListOrder) {
  std::vector<std::string> prio;
  // The keys run from k31 down to k20 with spaces around them: matching must trim them, and the
  // result must follow the node list (k20 first), not this order.
  for (int i = 31; i >= 20; --i) {
    std::string key = " k";
    key += std::to_string(i);
    key += ' ';
    prio.push_back(key);
  }
  auto targets = orderByPriority(filterLatencyTargets(nodes(0, 50), {}, ex.now(), true), prio);
  ASSERT_EQ(targets.size(), 50u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(targets[i].key, nodes(20 + i, 1)[0].key);
  EXPECT_EQ(targets[12].key, "k0");
  EXPECT_EQ(orderByPriority(targets, {" ", ""}), targets);
}

TEST_F(LatencyTest, MissingResultRecordsFailedAndCancelRules) {
  auto done = latency.probeListedNodes(nodes(0, 2), false, true, &ownerA, {}, nullptr);
  ex.runUntilIdle();
  // An answer without the key still has to leave a sample, marked failed, so the row does not stay
  // untested.
  prober.answerEmpty(0);
  ex.runUntilIdle();
  const LatencySample* s = latency.state().sampleFor("k0");
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->failed);
  EXPECT_EQ(latencyLabel(s).kind, LatencyLabel::Kind::failed);

  latency.cancel(&ownerB);  // not the current owner
  EXPECT_TRUE(latency.state().probing);
  latency.cancelAfterFrame(&ownerA);
  EXPECT_TRUE(latency.state().probing);  // cleared on the next turn
  ex.runUntilIdle();
  EXPECT_FALSE(latency.state().probing);
  prober.answerMs(0, 5);
  ex.runUntilIdle();
  EXPECT_TRUE(done.done());
  EXPECT_EQ(latency.state().sampleFor("k1"), nullptr);  // answered after the stop
}

TEST(LatencyLabelTest, ShowsTheMeasuredValue) {
  auto sample = [](std::optional<std::int64_t> ms, bool timedOut, bool failed) {
    LatencySample s;
    s.ms = ms;
    s.timedOut = timedOut;
    s.failed = failed;
    return s;
  };
  using K = LatencyLabel::Kind;
  // A negative time shows as 0, and 999 is still uncapped while 1500 shows 999 with `capped` set.
  // Timeout wins over failed when both are set, and failed wins over a measured 12.
  const struct {
    LatencySample s;
    LatencyLabel want;
  } cases[] = {
      {sample(250, false, false), {K::ms, 250, false}},
      {sample(-3, false, false), {K::ms, 0, false}},
      {sample(999, false, false), {K::ms, 999, false}},
      {sample(1500, false, false), {K::ms, 999, true}},
      {sample(std::nullopt, true, true), {K::timeout, 0, false}},
      {sample(std::nullopt, false, false), {K::untested, 0, false}},
      {sample(12, false, true), {K::failed, 0, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(latencyLabel(&c.s), c.want);
  EXPECT_EQ(latencyLabel(nullptr).kind, K::untested);
}

}  // namespace
}  // namespace korvix::screens
