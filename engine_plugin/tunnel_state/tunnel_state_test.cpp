// The tunnel-state verdict: its evidence over scripted tables and helper answers, its
// classification, and the cache's rules in virtual time.
#include "engine_plugin/tunnel_state/tunnel_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine_plugin/tunnel_state/fake_adapters.h"
#include "engine_plugin/launch/fake_launch.h"

namespace korvix_engine {
namespace {

namespace fsys = std::filesystem;
using korvix::platform::kIfTypeEthernet;
using korvix::platform::kIfTypeLoopback;
using korvix::platform::kIfTypeTunnel;
using korvix::platform::ProcessImage;
using namespace std::chrono_literals;

// The path is both the image that scripted listeners report and the key in `trust_.trusted`, so
// both uses must stay identical for the helper to count as signed.
constexpr char kHelper[] = "/opt/korvix/korvix-divorovovu";
constexpr char kPlugin[] = "/opt/korvix/korvix_engine_plugin.so";

TEST(TunnelStateClassify, FirstMatchingRowDecides) {
  struct Case {
    // Rows fill the snapshot in field order: own adapter up, helper present, status answered,
    // state. Thus {true, true, true, "Idle"} gives A5, although the same helper answer without the
    // adapter gives A4. State names match exactly: "idle" and "Running " fall to A2, which still
    // reports that a tunnel may be up.
    TunnelSnapshot snapshot;
    bool may_be_up;
    const char* label;
  } cases[] = {
      {{true, false, false, ""}, true, "A5"},         {{true, true, true, "Idle"}, true, "A5"},
      {{false, false, false, ""}, false, "A1"},       {{false, true, false, ""}, true, "A2"},
      {{false, true, true, "Running"}, true, "A3"},   {{false, true, true, "Starting"}, true, "A3"},
      {{false, true, true, "Preparing"}, true, "A3"}, {{false, true, true, "Idle"}, false, "A4"},
      {{false, true, true, "Failed"}, false, "A4"},   {{false, true, true, "Stopping"}, true, "A2"},
      {{false, true, true, ""}, true, "A2"},          {{false, true, true, "idle"}, true, "A2"},
      {{false, true, true, "Running "}, true, "A2"},
  };
  for (const Case& c : cases) {
    const TunnelVerdict v = ClassifyTunnelState(c.snapshot);
    EXPECT_EQ(v.tunnelMayBeUp, c.may_be_up) << c.snapshot.state << " " << c.label;
    EXPECT_STREQ(TunnelStateReasonText(v.reason), c.label) << c.snapshot.state;
  }
  // 42 lies outside the enumerators, but the enum's fixed underlying type makes the cast valid, so
  // this reaches the fallback label.
  EXPECT_STREQ(TunnelStateReasonText(static_cast<TunnelReason>(42)), "A2");
}

TEST(TunnelStateContains, IgnoresCaseAndRefusesEmptyTokens) {
  EXPECT_TRUE(ContainsNoCase(u"KorvixVPN 0123 Tunnel", u"korvix"));
  EXPECT_TRUE(ContainsNoCase(u"x-KORVIX-1", u"korvix"));
  EXPECT_TRUE(ContainsNoCase(std::string("Korvix-1a2b3c4d"), u"KORVIX"));
  EXPECT_FALSE(ContainsNoCase(u"korvi", u"korvix"));
  EXPECT_FALSE(ContainsNoCase(u"korvix", u""));
  EXPECT_FALSE(ContainsNoCase(u"", u"korvix"));
  // The first six bytes spell the token, so a plain byte search would match; one invalid byte
  // makes the whole text count as empty.
  EXPECT_FALSE(ContainsNoCase(std::string("korvix\xff"), u"korvix"));  // not UTF-8: empty
}

// Each test starts with a directory of its own, no endpoint record in it, a trusted helper image
// and one adapter that is up but not the tunnel's. Tests add listeners, records and adapters on
// top.
class TunnelStateQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter separates fixtures within one process; the clock reading makes a clash between
    // processes sharing the temporary directory unlikely.
    static std::atomic<int> n{0};
    dir_ =
        (fsys::temp_directory_path() /
         ("korvix-tunstate-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
          "-" + std::to_string(n++) + "-" +
          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
            .string();
    fsys::create_directories(dir_);
    record_ = (fsys::path(dir_) / "engine.port").string();
    fakes_.record_path = [this] { return record_; };
    trust_.trusted[kHelper] = true;
    adapters_.Add("Ethernet", "Intel Ethernet", kIfTypeEthernet, true);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of the teardown.
    std::error_code ec;
    fsys::remove_all(dir_, ec);
  }

  LaunchDeps Deps() {
    fakes_.signer_reference = kPlugin;
    // The lambda reads the answer fields when it is called, so a test can change them between
    // queries. It records the request before deciding whether to fail, so a rejected exchange is
    // counted too.
    fakes_.send = [this](const EngineCommandRequest& req,
                         EngineExchangeFailure*) -> korvix::Result<EngineIpcResponse> {
      requests_.push_back(req);
      if (!answer_) return korvix::Error::New("engine identity rejected");
      EngineIpcResponse resp;
      resp.ok = answer_ok_;
      resp.state = state_;
      return resp;
    };
    return fakes_.Deps();
  }
  TunnelSnapshot Query() {
    // `TunnelStateDeps` holds references only, so this local has to live until the query returns
    // its snapshot by value.
    LaunchDeps deps = Deps();
    return QueryTunnelState(TunnelStateDeps{adapters_, deps});
  }

  std::string dir_, record_;
  testing::FakeAdapterList adapters_;
  testing::FakeLaunch fakes_;
  // These aliases are bound in declaration order, so `fakes_` must stay declared above them.
  testing::FakeListenerTable& listeners_ = fakes_.listeners;
  korvix::platform::fake::FakeProcessImages& images_ = fakes_.images;
  korvix::platform::fake::FakeCodeTrust& trust_ = fakes_.trust;
  korvix::platform::fake::FakeProcessTable& processes_ = fakes_.processes;
  // False makes the exchange itself fail, whereas a false `answer_ok_` delivers a response that
  // says it is not ok.
  bool answer_ = true;
  bool answer_ok_ = true;
  std::string state_ = "Idle";
  std::vector<EngineCommandRequest> requests_;
};

TEST_F(TunnelStateQuery, OwnAdapterUpDecidesBeforeAnyListenerIsRead) {
  adapters_.Add("Korvix-1a2b3c4d", "", kIfTypeTunnel, true);
  const TunnelSnapshot s = Query();
  EXPECT_TRUE(s.ownAdapterUp);
  EXPECT_FALSE(s.helperPresent);
  // Zero reads show that the query stopped at the adapter; `helperPresent` is false here because
  // nobody looked, not because no helper exists.
  EXPECT_EQ(listeners_.reads, 0);
  EXPECT_TRUE(requests_.empty());
  EXPECT_STREQ(TunnelStateReasonText(ClassifyTunnelState(s).reason), "A5");
}

TEST_F(TunnelStateQuery, OwnAdapterMustBeUpListedAndNoLoopback) {
  adapters_.Add("Korvix-1a2b3c4d", "", kIfTypeTunnel, false);
  adapters_.Add("lo", "korvix loopback", kIfTypeLoopback, true);
  // This row is up, is no loopback and carries the name, so the missing metric is what must
  // exclude it.
  adapters_.Add("x", "KorvixVPN ab Tunnel-WFP Native MAC Layer", kIfTypeTunnel, true).metric_v4 =
      std::nullopt;  // a filter row, not an adapter
  EXPECT_FALSE(IsOwnTunnelAdapterUp(adapters_));
  adapters_.fail = true;
  EXPECT_FALSE(IsOwnTunnelAdapterUp(adapters_));
  adapters_.fail = false;
  adapters_.Add("Ethernet 2", "KorvixVPN 0123 Tunnel", kIfTypeTunnel, true);  // description
  EXPECT_TRUE(IsOwnTunnelAdapterUp(adapters_));
}

TEST_F(TunnelStateQuery, NoRecordAndNoSignedHelperIsNoHelper) {
  // One listener fails on its image name, the other on trust alone, so neither counts and no
  // status request is sent.
  fakes_.Listen(500, 41000, "/usr/bin/other");
  fakes_.Listen(501, 41001, kHelper);  // the helper's name, but not trusted
  trust_.trusted[kHelper] = false;
  const TunnelSnapshot s = Query();
  EXPECT_FALSE(s.helperPresent);
  EXPECT_TRUE(requests_.empty());
  EXPECT_FALSE(ClassifyTunnelState(s).tunnelMayBeUp);
}

TEST_F(TunnelStateQuery, RecordedListenerIsPresentWhoeverItIs) {
  fakes_.WriteRecord("127.0.0.1:41000\r\n");
  fakes_.Listen(0, 41000, "");  // its owner cannot be seen
  answer_ = false;              // and it fails the status exchange's peer check
  const TunnelSnapshot s = Query();
  EXPECT_TRUE(s.helperPresent);
  EXPECT_FALSE(s.statusAnswered);
  EXPECT_STREQ(TunnelStateReasonText(ClassifyTunnelState(s).reason), "A2");
  // Exactly one request: the failed exchange is not repeated, and the missing answer leaves the
  // verdict undecided rather than "not up".
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].command, "status");
  EXPECT_EQ(requests_[0].timeoutMs, 200);
  EXPECT_EQ(requests_[0].routingMode, korvix::engine_wire::RoutingMode::rule);
  EXPECT_TRUE(requests_[0].opId.empty());
  EXPECT_FALSE(requests_[0].diagnostics);
}

TEST_F(TunnelStateQuery, InvalidRecordsFindNoListener) {
  fakes_.Listen(0, 41000, "");
  // The listener on 41000 stays in place throughout, so records naming that port are refused for
  // their form or address. 65536 is one above the largest 16-bit port.
  for (const char* content : {"", "127.0.0.2:41000", "127.0.0.1:0", "127.0.0.1:65536",
                              "localhost:41000", "127.0.0.1:+41000"}) {
    fakes_.WriteRecord(content);
    EXPECT_FALSE(EndpointRecordListenerAlive(Deps())) << content;
  }
  fakes_.WriteRecord("127.0.0.1:41000\n");
  EXPECT_TRUE(EndpointRecordListenerAlive(Deps()));
  // The record is still valid here; an unreadable listener table alone turns the result to false.
  listeners_.fail = true;
  EXPECT_FALSE(EndpointRecordListenerAlive(Deps()));
}

TEST_F(TunnelStateQuery, SignedHelperWithoutRecordAnswersItsState) {
  fakes_.Listen(300, 41000, kHelper);
  struct Case {
    bool ok;
    std::string state;
    const char* label;
  } cases[] = {{true, "Idle", "A4"},
               {true, "Running", "A3"},
               {false, "Running", "A2"},
               {true, "Stopping", "A2"}};
  for (const Case& c : cases) {
    answer_ok_ = c.ok;
    state_ = c.state;
    const TunnelSnapshot s = Query();
    EXPECT_TRUE(s.helperPresent);
    EXPECT_EQ(s.statusAnswered, c.ok);
    EXPECT_EQ(s.state, c.ok ? c.state : "");
    EXPECT_STREQ(TunnelStateReasonText(ClassifyTunnelState(s).reason), c.label) << c.state;
  }
}

// The cache over a counting snapshot and a virtual steady clock.
class TunnelStateCacheTest : public ::testing::Test {
 protected:
  // The lambdas capture `this` and see the current fields at each call. `cache_` is constructed
  // before those fields, which holds only while its constructor calls neither lambda.
  TunnelStateCache cache_{[this] {
                            ++snapshots_;
                            if (hook_) hook_();
                            return snapshot_;
                          },
                          [this] { return now_; }};
  TunnelSnapshot snapshot_{false, true, true, "Idle"};
  std::chrono::steady_clock::time_point now_{};
  // Runs inside the snapshot, after it is counted and before its value is returned, so a test can
  // hold a query there.
  std::function<void()> hook_;
  int snapshots_ = 0;

  std::string Ask(bool* up = nullptr) {
    std::string reason;
    const bool v = cache_.GetTunnelStateCached(&reason);
    if (up) *up = v;
    return reason;
  }
};

TEST_F(TunnelStateCacheTest, ServedForLessThan300Milliseconds) {
  bool up = true;
  EXPECT_EQ(Ask(&up), "A4");
  EXPECT_FALSE(up);
  snapshot_.state = "Running";
  now_ += 100ms;
  EXPECT_EQ(Ask(&up), "A4");  // from the cache, no snapshot
  // The age is now 299 ms. Being served does not renew the entry, otherwise the query 1 ms later
  // would still return A4.
  now_ += 199ms;
  EXPECT_EQ(Ask(), "A4");
  EXPECT_EQ(snapshots_, 1);
  now_ += 1ms;  // 300 ms after it was stored
  EXPECT_EQ(Ask(&up), "A3");
  EXPECT_TRUE(up);
  EXPECT_EQ(snapshots_, 2);
}

TEST_F(TunnelStateCacheTest, NeverServedNorStoredWhileATransitionIsInFlight) {
  EXPECT_EQ(Ask(), "A4");
  cache_.BeginEngineTransition();
  snapshot_.state = "Starting";
  // The clock stands still, so the A4 entry is not too old; the open transition alone forces a
  // snapshot for each query, 1 + 3 = 4.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Ask(), "A3");
  EXPECT_EQ(snapshots_, 4);
  cache_.EndEngineTransition();
  snapshot_.state = "Running";
  EXPECT_EQ(Ask(), "A3");  // what the in-flight queries saw was not stored
  // "Starting" and "Running" share the label A3, so this count, not the label, proves that a new
  // snapshot was taken.
  EXPECT_EQ(snapshots_, 5);
  EXPECT_EQ(Ask(), "A3");
  EXPECT_EQ(snapshots_, 5);
}

TEST_F(TunnelStateCacheTest, TransitionsNestAndNeverCountBelowZero) {
  // If this call took the count to -1, the two begins and one end below would bring it to 0, and
  // the second query would be served from the cache with one snapshot instead of two.
  cache_.EndEngineTransition();  // without a begin: stays at zero
  cache_.BeginEngineTransition();
  cache_.BeginEngineTransition();
  cache_.EndEngineTransition();
  Ask();
  Ask();
  EXPECT_EQ(snapshots_, 2);  // one still in flight
  cache_.EndEngineTransition();
  Ask();
  Ask();
  EXPECT_EQ(snapshots_, 3);
}

TEST_F(TunnelStateCacheTest, AMovedGenerationDropsTheEntry) {
  Ask();
  // No transition is open and no time passes, so only the moved generation can drop the entry.
  cache_.NoteEngineStateChange();
  snapshot_.helperPresent = false;
  EXPECT_EQ(Ask(), "A1");
  EXPECT_EQ(snapshots_, 2);
}

TEST_F(TunnelStateCacheTest, ASnapshotOverlappingATransitionIsReturnedButNotStored) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  // Blocks the query thread inside its snapshot until released. The transition calls below must
  // finish meanwhile, which would deadlock if the cache held its mutex during a snapshot.
  hook_ = [&] {
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  };
  std::string reason;
  std::thread query([&] { cache_.GetTunnelStateCached(&reason); });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  // A "stop" begins and ends while the snapshot is still out.
  cache_.BeginEngineTransition();
  cache_.NoteEngineStateChange();
  // The in-flight count is back to zero before the snapshot returns, so only the changed
  // generation reveals the overlap.
  cache_.EndEngineTransition();
  {
    std::lock_guard<std::mutex> lock(mu);
    released = true;
  }
  cv.notify_all();
  // The join must come before `reason` is read and `hook_` is cleared, since the query thread uses
  // both.
  query.join();
  hook_ = nullptr;
  EXPECT_EQ(reason, "A4");
  snapshot_.state = "Running";
  // The clock has not moved, so a stored result would have been served here as A4.
  EXPECT_EQ(Ask(), "A3");  // nothing was stored
  EXPECT_EQ(snapshots_, 2);
}

}  // namespace
}  // namespace korvix_engine
