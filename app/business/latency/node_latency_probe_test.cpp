/*
 * Tests the probe at two levels. LatencyFixture feeds it scripted connect outcomes, which isolates
 * the retry, cancellation and result rules. ReachabilityFixture puts the real entryReachability
 * and engine classes on top of a fake channel, which shows how channel replies turn into failures,
 * time-outs and log lines. Both run on a virtual executor, so waiting costs no real time and
 * elapsed times can be compared exactly. Replies and outcomes have to be scripted before the run
 * that consumes them.
 */
#include "app/business/latency/node_latency_probe.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/async/errors.h"
#include "app/async/testing.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/latency/entry_reachability.h"
#include "app/business/node_url/testing/service_envelope.h"
#include "support/crypto/crypto.h"

namespace korvix::business {
namespace {

using namespace std::chrono_literals;
using async::Task;
using Reply = FakeEngineChannel::Reply;

const std::string kKey = "0123456789abcdefghijklmnopqrstuv";

std::string envelopeFor(const std::string& shareUrl) {
  return testing::shareEnvelope(kKey, shareUrl);
}

// Initialized after kKey because constants of one file are set up in the order they are written;
// moved above it, this would read a string not yet constructed. The capitals in the host matter
// too, as the tests expect the sample to carry it in lower case.
const std::string kNode =
    envelopeFor("vless://123e4567-e89b-12d3-a456-426614174000@Entry.Example:8443?type=tcp");

// Uses the key that envelopeFor builds its envelopes with; with a different one the links would
// not come back and no connect would be made.
NodeUrlDeobfuscator deobfuscator() {
  return NodeUrlDeobfuscator(ShareUrlValidator(8192), 16384, crypto::AsBytes(kKey));
}

enum class Outcome { kOk, kFail, kTimeout };

struct ScriptedReachability {
  std::deque<std::pair<Outcome, int64_t>> outcomes;
  std::vector<std::pair<std::string, int>> calls;
  std::function<void()> onCall;

  // The callback holds the address of this object, which therefore must outlive the callback and
  // must not be moved or copied away from under it.
  EntryTcpProbe probe() {
    return [this](std::string host, int port) {
      calls.emplace_back(host, port);
      // Runs before the outcome is handed back, which lets a test change state, such as its cancel
      // flag, in the middle of an attempt.
      if (onCall) onCall();
      // Copied out rather than bound by reference, since pop_front destroys the element. The queue
      // must not be empty here: a test has to script an outcome for every connect it causes.
      auto [kind, ms] = outcomes.front();
      outcomes.pop_front();
      switch (kind) {
        case Outcome::kOk:
          return Task<int64_t>::fromValue(ms);
        case Outcome::kTimeout:
          return Task<int64_t>::fromError(std::make_exception_ptr(async::TimeoutError()));
        case Outcome::kFail:
          break;
      }
      return Task<int64_t>::fromError(
          std::make_exception_ptr(async::PlatformException("probe", "connect")));
    };
  }
};

// The order of the members counts: reach has to exist before probe, which is built from a callback
// pointing into it, and is destroyed after it.
struct LatencyFixture : ::testing::Test {
  async::VirtualExecutor ex;
  ScriptedReachability reach;
  NodeLatencyProbe probe{deobfuscator(), reach.probe()};

  std::map<std::string, LatencySample> run(
      std::vector<NodeLatencyTarget> targets,
      std::function<bool()> cancelled = [] { return false; }) {
    return async::runToCompletion(ex, probe.probeMany(std::move(targets), std::move(cancelled)));
  }
};

TEST_F(LatencyFixture, UpToThreeAttemptsAndTheLastOneDecides) {
  using O = Outcome;
  struct Case {
    const char* name;
    std::deque<std::pair<Outcome, int64_t>> outcomes;
    std::optional<int64_t> ms;
    bool timedOut;
    bool failed;
  };
  // In "third connect" the failure and the time-out leave no trace, and the sample is 17 ms with
  // both flags false. In "ends with a failure" two time-outs are overwritten by the last attempt,
  // so failed is true and timedOut is false.
  const Case cases[] = {
      {"first connect", {{O::kOk, 42}}, 42, false, false},
      {"third connect", {{O::kFail, 0}, {O::kTimeout, 0}, {O::kOk, 17}}, 17, false, false},
      {"three failures", {{O::kFail, 0}, {O::kFail, 0}, {O::kFail, 0}}, std::nullopt, false, true},
      {"ends with a time-out",
       {{O::kFail, 0}, {O::kFail, 0}, {O::kTimeout, 0}},
       std::nullopt,
       true,
       false},
      {"ends with a failure",
       {{O::kTimeout, 0}, {O::kTimeout, 0}, {O::kFail, 0}},
       std::nullopt,
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reach.calls.clear();
    reach.outcomes = c.outcomes;
    auto samples = run({{"jp", kNode}});
    ASSERT_EQ(samples.size(), 1u);
    const LatencySample& s = samples.at("jp");
    EXPECT_EQ(s.ms, c.ms);
    EXPECT_EQ(s.timedOut, c.timedOut);
    EXPECT_EQ(s.failed, c.failed);
    EXPECT_EQ(s.host, std::optional<std::string>("entry.example"));
    // Holds because scripted connects are complete when returned, so the virtual clock does not
    // move between the start of the probe and this line.
    EXPECT_EQ(s.measuredAt, ex.wallNow());
    // Equal counts show both that no attempt follows a success and that the script was used up,
    // leaving nothing for the next case.
    EXPECT_EQ(reach.calls.size(), c.outcomes.size());
    EXPECT_EQ(reach.calls.at(0), (std::pair<std::string, int>("entry.example", 8443)));
  }
}

TEST_F(LatencyFixture, NodesWithoutAUsableEndpointFailWithoutAConnect) {
  EXPECT_TRUE(run({}).empty());
  auto samples = run({{"none", std::nullopt},
                      {"blank", std::string("  ")},
                      {"garbage", std::string("bm90IGFuIGVudmVsb3Bl")},
                      {"cut short", envelopeFor("vless://x@h:1").substr(0, 20)}});
  // Unusable targets still get an entry each; one bad envelope neither drops its key nor stops the
  // targets after it.
  ASSERT_EQ(samples.size(), 4u);
  for (const auto& [key, s] : samples) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(s.failed);
    EXPECT_FALSE(s.timedOut);
    EXPECT_EQ(s.ms, std::nullopt);
    EXPECT_EQ(s.host, std::nullopt);
  }
  EXPECT_TRUE(reach.calls.empty());
}

TEST_F(LatencyFixture, CancellationStopsBetweenTargetsAndBetweenAttempts) {
  // Cancelled after the first failed attempt: no second attempt, the node keeps that failure,
  // and the next target is not probed.
  bool cancel = false;
  reach.outcomes = {{Outcome::kFail, 0}, {Outcome::kOk, 5}};
  // The flag flips during the first connect, after the check ahead of target "a" has passed. The
  // check before attempt 2 then ends that node, and the one ahead of "b" ends the run, so the
  // scripted 5 is never taken.
  reach.onCall = [&cancel]() { cancel = true; };
  auto samples = run({{"a", kNode}, {"b", kNode}}, [&cancel]() { return cancel; });
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_TRUE(samples.at("a").failed);
  EXPECT_EQ(reach.calls.size(), 1u);

  // Cancelled before anything started: nothing probed.
  reach.onCall = nullptr;
  reach.calls.clear();
  EXPECT_TRUE(run({{"a", kNode}}, []() { return true; }).empty());
  EXPECT_TRUE(reach.calls.empty());

  // The same key twice: the later sample stays.
  reach.outcomes = {{Outcome::kOk, 10}, {Outcome::kOk, 20}};
  // Both targets are probed, and 20 replaces 10 in the map; a plain insert would have kept 10.
  samples = run({{"a", kNode}, {"a", kNode}});
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples.at("a").ms, std::optional<int64_t>(20));
}

// Only negative values change, so -5 shows as 0; there is no upper limit, and 5000 stays 5000 with
// or without a key.
TEST(LatencyDisplay, ShowsTheMeasuredValue) {
  const std::pair<int64_t, int64_t> cases[] = {{0, 0},  {150, 150}, {200, 200},
                                               {-5, 0}, {201, 201}, {5000, 5000}};
  for (auto [ms, shown] : cases) {
    EXPECT_EQ(latencyDisplayMs(ms, "abc"), shown) << ms;
    EXPECT_EQ(latencyDisplayMs(ms, ""), shown) << ms;
  }
}

// Each member is built from those above it: the engine from the fake channel, and reach from
// settle and engine. Reordering them would hand out references to objects not yet constructed.
struct ReachabilityFixture : ::testing::Test {
  async::VirtualExecutor ex;
  FakeEngineChannel fake{ex};
  KorvixEngine engine{std::make_shared<MethodChannelKorvixEngine>(&fake, ex)};
  WindowsPostStopSettle settle;
  std::vector<std::string> lines;
  EntryTcpProbe reach =
      entryReachability(settle, engine, [this](const std::string& l) { lines.push_back(l); });

  // The sample of one node whose connect the plug-in answers with `reply`.
  LatencySample sampleFor(Reply reply) {
    // One reply for each of the three attempts, as the replies passed in here do not end the probe
    // early.
    fake.script("protectedTcpProbe", reply);
    fake.script("protectedTcpProbe", reply);
    fake.script("protectedTcpProbe", reply);
    NodeLatencyProbe p(deobfuscator(), reach);
    auto samples = async::runToCompletion(ex, p.probeMany({{"jp", kNode}}, [] { return false; }));
    return samples.at("jp");
  }
};

TEST_F(ReachabilityFixture, OnlyTheAppsOwnBoundIsATimeOut) {
  // The plug-in's probe error, its connect time-out included, is a failure.
  LatencySample timedOut = sampleFor(Reply::error("probe", "timedOut"));
  EXPECT_TRUE(timedOut.failed);
  EXPECT_FALSE(timedOut.timedOut);

  LatencySample refused = sampleFor(Reply::error("probe", "connect"));
  EXPECT_TRUE(refused.failed);
  EXPECT_FALSE(refused.timedOut);

  // A plug-in that never answers: given up after the limit, shown as a time-out.
  const auto before = ex.elapsed();
  LatencySample silent = sampleFor(Reply::hold());
  EXPECT_TRUE(silent.timedOut);
  // Each of the three attempts waits out its own limit, with no pause between them.
  EXPECT_EQ(ex.elapsed() - before, 3 * kEntryProbeLimit);

  // Three samples of three attempts each make nine lines; the log does not tell a time-out from a
  // failure.
  EXPECT_EQ(lines,
            std::vector<std::string>(9, "KorvixVerify step=ping transport=physical verdict=fail"));
}

TEST_F(ReachabilityFixture, MeasuresAfterTheSettleAndNamesAMissingEngine) {
  settle.setEnabled(true);
  settle.mark();
  fake.script("protectedTcpProbe", Reply::success(toolkit::EncodableValue(int32_t{23})));
  EXPECT_EQ(async::runToCompletion(ex, reach("entry.example", 8443)), 23);
  // The clock started at zero and the scripted reply takes no time, so the whole 400 ms is the
  // settle wait.
  EXPECT_EQ(ex.elapsed(), 400ms);
  EXPECT_EQ(lines.back(), "KorvixVerify step=ping transport=physical verdict=pass ms=23");
  const auto& args = fake.lastArguments("protectedTcpProbe").Get<toolkit::EncodableMap>();
  EXPECT_EQ(args.at(toolkit::EncodableValue("port")).Get<int32_t>(), 8443);

  // Calls reach directly, without a probe to turn the error into a failed sample, so the exception
  // comes out of runToCompletion.
  try {
    async::runToCompletion(ex, reach("entry.example", 443));  // nothing serves the channel
    ADD_FAILURE() << "no failure";
  } catch (const async::StateError& e) {
    EXPECT_STREQ(e.what(), "latency_engine_unavailable");
  }
}

}  // namespace
}  // namespace korvix::business
