/*
 * Checks URL cracking, failure kinds and the retry policy without touching a real network. The
 * HttpPolicy fixture replaces the attempt with a scripted one: Run takes an outcome off the queue,
 * moves the virtual clock by its cost and records the adapter, refresh flag and deadline it was
 * given. Tests then compare the recorded calls and the clock's sleeps with the expected walk. An
 * empty queue means success, so a test that expects failure must script enough outcomes.
 */
#include "engine_plugin/network/physical_http.h"

#include <gtest/gtest.h>

#include <deque>

#include "engine_plugin/network/physical_test_env.h"

namespace korvix_engine::network {
namespace {

using testing::FakePhysical;

// Covers default ports, an uppercase scheme, a host whose case is kept, dropped user information,
// brackets removed from an IPv6 host and an empty port.
TEST(CrackUrl, SplitsHttpAndHttpsUrls) {
  struct Case {
    const char* url;
    bool secure;
    const char* host;
    uint16_t port;
    const char* target;
  };
  const Case cases[] = {
      {"https://api.example.com/v1/x?a=1", true, "api.example.com", 443, "/v1/x?a=1"},
      {"http://h", false, "h", 80, "/"},
      {"HTTPS://H:8443", true, "H", 8443, "/"},
      {"http://h?x=1", false, "h", 80, "?x=1"},
      {"http://h#frag", false, "h", 80, "#frag"},
      {"https://user:secret@h/p", true, "h", 443, "/p"},
      {"https://[2001:db8::1]:8443/p", true, "2001:db8::1", 8443, "/p"},
      {"http://10.0.0.1:/p", false, "10.0.0.1", 80, "/p"},
  };
  for (const Case& c : cases) {
    auto u = CrackUrl(c.url);
    ASSERT_TRUE(u.ok()) << c.url;
    EXPECT_EQ(u->secure, c.secure) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->target, c.target) << c.url;
  }
}

TEST(CrackUrl, RefusesWhatCannotBeSplitAndOtherSchemes) {
  // One unit over the host limit of 255.
  const std::string long_host(256, 'a');
  // The slash makes this 2048 units, one over the path limit.
  const std::string long_path = "/" + std::string(2047, 'p');
  struct Case {
    std::string url;
    const char* error;
  };
  const Case cases[] = {
      {"", "url"},
      {"example.com/x", "url"},
      {"ftp://example.com/", "scheme"},
      {"wss://example.com/", "scheme"},
      {"http:///x", "url"},
      {"http://h:0/", "url"},
      {"http://h:65536/", "url"},
      {"http://h:8o/", "url"},
      {"http://[::1/", "url"},
      {"http://[example.com]/", "url"},
      {"http://h/a b", "url"},
      {"http://h/a\r\nX: y", "url"},
      {"http://" + long_host + "/", "url"},
      {"http://" + std::string(255, 'a') + long_path, "url"},
  };
  for (const Case& c : cases) {
    auto u = CrackUrl(c.url);
    ASSERT_FALSE(u.ok()) << c.url;
    EXPECT_EQ(u.error().message(), c.error) << c.url;
  }
  // Host and path both exactly at their limits, 255 and 2047 units, are still accepted.
  EXPECT_TRUE(CrackUrl("http://" + std::string(255, 'a') + "/" + std::string(2046, 'p')).ok());
}

// The kinds are spelled out as literals because their text reaches the app; changing a constant
// must break this test.
TEST(FailureKinds, NormalizeAndRetry) {
  EXPECT_EQ(NormalizeErrorKind("truncated HTTP response"), "truncatedResponse");
  EXPECT_EQ(NormalizeErrorKind("invalid HTTP response"), "unknown");
  EXPECT_EQ(NormalizeErrorKind("tls"), "tls");
  EXPECT_EQ(NormalizeErrorKind(""), "unknown");
  for (const char* k : {"tls", "timedOut", "connect", "resolve", "interfaceUnavailable",
                        "bindFailed", "send", "recv"})
    EXPECT_TRUE(IsRetryableHttpError(k)) << k;
  for (const char* k : {"responseTooLarge", "url", "scheme", "wsa", "socket", "unknown"})
    EXPECT_FALSE(IsRetryableHttpError(k)) << k;
}

// Three physical adapters (2, 3, 4) with default routes, best first, and a scripted attempt
// that records where it went and answers from a queue (an empty queue succeeds).
class HttpPolicy : public ::testing::Test {
 protected:
  struct Call {
    uint32_t if_index;
    bool refresh;
    uint64_t deadline;
  };
  // One scripted answer: the error text, whether request bytes count as sent, and how much virtual
  // time the attempt costs.
  struct Outcome {
    const char* error;  // nullptr: status 200
    bool sent = false;
    uint64_t takes_ms = 0;
  };

  void SetUp() override {
    for (uint32_t i : {2u, 3u, 4u}) {
      f_.net.AddAdapter(i, "Ethernet " + std::to_string(i), "NIC");
      f_.net.AddAddress(i, "10.0." + std::to_string(i) + ".2/24");
      // The metrics are 20, 30 and 40, which fixes the order of the candidates as 2, 3, 4.
      f_.net.AddRoute("0.0.0.0/0", "10.0." + std::to_string(i) + ".1", i, i * 10);
    }
    args_.url = "https://api.example.com/v1/ping";
    args_.method = "GET";
    // The largest budget, so that the pauses of a full walk, 2760 ms in all, never run it out.
    args_.timeout_ms = 60000;
    args_.physical = true;
  }

  // Passes the real policy a fake attempt; the policy's own adapter listing still runs against the
  // fake tables.
  Result<HttpExchangeResponse> Run() {
    return PhysicalHttpRequest(
        f_.env, args_,
        [this](const UrlParts&, uint32_t if_index, bool refresh, uint64_t deadline,
               bool* sent) -> Result<HttpExchangeResponse> {
          calls_.push_back({if_index, refresh, deadline});
          Outcome o = script_.empty() ? Outcome{nullptr} : script_.front();
          if (!script_.empty()) script_.pop_front();
          // Time passes before the attempt returns, so the policy sees the budget already reduced.
          f_.clock.Advance(o.takes_ms);
          *sent = o.sent;
          if (o.error) return Error::New(o.error);
          HttpExchangeResponse r;
          r.status = 200;
          return r;
        });
  }
  // The default of 18 covers a full walk: three adapters, three tries each, two passes.
  void Always(const char* error, size_t n = 18) {
    for (size_t i = 0; i < n; ++i) script_.push_back({error});
  }
  std::vector<uint32_t> Nics() const {
    std::vector<uint32_t> out;
    for (const Call& c : calls_) out.push_back(c.if_index);
    return out;
  }

  FakePhysical f_;
  PhysicalHttpArgs args_;
  std::deque<Outcome> script_;
  std::vector<Call> calls_;
};

// Several arguments are wrong at once to pin the order of the checks: physical first, then the
// method, then the URL.
TEST_F(HttpPolicy, EntryChecksComeBeforeAnyAttempt) {
  args_.physical = false;
  args_.url = "not a url";
  args_.method = "PUT";
  EXPECT_EQ(Run().error().message(), "bypass");
  args_.physical = true;
  args_.method = "get";
  EXPECT_EQ(Run().error().message(), "method");
  args_.method = "GET";
  EXPECT_EQ(Run().error().message(), "url");
  args_.url = "ftp://x/";
  EXPECT_EQ(Run().error().message(), "scheme");
  // The URL is cracked inside the retry loop, yet a bad one must still stop before the attempt is
  // called.
  EXPECT_EQ(calls_.size(), 0u);
}

TEST_F(HttpPolicy, RefusedEverywhereWalksEveryAdapterTwiceWithItsPauses) {
  Always("connect");
  auto r = Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "connect");
  EXPECT_EQ(Nics(), (std::vector<uint32_t>{2, 2, 2, 3, 3, 3, 4, 4, 4, 2, 2, 2, 3, 3, 3, 4, 4, 4}));
  // The first nine calls are pass 0; from the tenth on, the host must be looked up afresh.
  for (size_t i = 0; i < calls_.size(); ++i) EXPECT_EQ(calls_[i].refresh, i >= 9) << i;
  // Each adapter costs 120 and 240 ms between its tries and 120 ms before the next adapter. The
  // list has 17 entries for 18 calls because nothing follows the last one.
  EXPECT_EQ(f_.clock.sleeps(),
            (std::vector<uint64_t>{120, 240, 120, 120, 240, 120, 120, 240, 120,  // pass 0
                                   120, 240, 120, 120, 240, 120, 120, 240}));
}

// The steps are 80 and 160 ms between tries, then 80 ms before the next adapter.
TEST_F(HttpPolicy, TlsFailuresPauseShorter) {
  Always("tls");
  EXPECT_EQ(Run().error().message(), "tls");
  const auto sleeps = f_.clock.sleeps();
  ASSERT_GE(sleeps.size(), 3u);
  EXPECT_EQ(sleeps[0], 80u);
  EXPECT_EQ(sleeps[1], 160u);
  EXPECT_EQ(sleeps[2], 80u);
  EXPECT_EQ(calls_.size(), 18u);
}

TEST_F(HttpPolicy, FailoverReachesTheSecondAdapter) {
  // The third failure decides the failover; the queue is then empty, so the first try on adapter 3
  // succeeds.
  script_ = {{"timedOut"}, {"connect"}, {"connect"}};
  auto r = Run();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Nics(), (std::vector<uint32_t>{2, 2, 2, 3}));
}

TEST_F(HttpPolicy, SomeKindsEndAfterTheirCandidateOrAtOnce) {
  struct Case {
    const char* error;
    size_t calls;
  };
  // resolve, send and recv: three attempts, no failover; the rest: not retried at all.
  const Case cases[] = {{"resolve", 3},
                        {"recv", 3},
                        {"interfaceUnavailable", 3},
                        {"invalid HTTP response", 1},
                        {"truncated HTTP response", 1},
                        {"responseTooLarge", 1},
                        {"wsa", 1}};
  for (const Case& c : cases) {
    calls_.clear();
    // A case uses at most three of its 18 outcomes; leftovers would otherwise answer for the next
    // case.
    script_.clear();
    Always(c.error);
    auto r = Run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_EQ(calls_.size(), c.calls) << c.error;
  }
}

TEST_F(HttpPolicy, ARequestWithABodyIsNotSentTwice) {
  args_.method = "POST";
  args_.body = "{}";
  // Failures before the request left (connect, handshake) are retried ...
  script_ = {{"connect"}, {"tls"}, {nullptr}};
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(calls_.size(), 3u);
  // ... one after the first byte was sent is final.
  calls_.clear();
  script_ = {{"recv", true}};
  auto r = Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "recv");
  EXPECT_EQ(calls_.size(), 1u);
  // A GET is retried after a receive failure.
  args_.method = "GET";
  args_.body.reset();
  calls_.clear();
  script_ = {{"recv", true}, {nullptr}};
  EXPECT_TRUE(Run().ok());
  EXPECT_EQ(calls_.size(), 2u);
}

// Values below the range, negative ones included, are raised to 1000 ms, and values above it are
// cut to 60000 ms.
TEST_F(HttpPolicy, TheBudgetIsClampedAndAnAttemptMayUseAllOfIt) {
  struct Case {
    int32_t timeout;
    uint64_t spent;
  };
  for (const Case& c : {Case{0, 1000}, Case{-5, 1000}, Case{120000, 60000}}) {
    args_.timeout_ms = c.timeout;
    script_.clear();
    calls_.clear();
    // The late failure leaves no time, so the policy returns without a pause or a second try.
    script_.push_back({"timedOut", false, 100000});  // the whole budget and more
    const uint64_t start = f_.clock.NowMs();
    auto r = Run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "timedOut");
    EXPECT_EQ(calls_.size(), 1u);
    // The one attempt's connect could wait until the request's own deadline.
    EXPECT_EQ(calls_[0].deadline - start, c.spent) << c.timeout;
    // Exactly the attempt's own cost: no sleep was added to it.
    EXPECT_EQ(f_.clock.NowMs() - start, 100000u);
  }
}

TEST_F(HttpPolicy, NoAdapterWithADefaultRouteUsesIndexZero) {
  // Without default routes there are no candidates, so index 0 gets three tries in each of two
  // passes, six calls in all.
  f_.net.routes.clear();
  Always("connect");
  EXPECT_EQ(Run().error().message(), "connect");
  EXPECT_EQ(Nics(), std::vector<uint32_t>(6, 0));
}

// The attempt takes 990 of 1000 ms and the 120 ms pause is cut to the last 10. The next turn finds
// no time left and must report "connect", not "timedOut".
TEST_F(HttpPolicy, ABudgetSpentBetweenAttemptsReportsTheLastRealFailure) {
  args_.timeout_ms = 1000;
  script_ = {{"connect", false, 990}, {"connect", false, 0}};
  auto r = Run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "connect");
  EXPECT_EQ(calls_.size(), 1u);  // the 10 ms pause used up what was left
}

}  // namespace
}  // namespace korvix_engine::network
