/*
 * Checks the API client over a fake sender: the headers and URIs it builds, how answers and
 * failures turn into errors, the session checks before and after a send, the rate limit, time-outs
 * and the handling of a 401. A test builds a Fixture, usually commits a token, scripts the sender
 * and compares how the call ended as an Outcome. Time is virtual, so delays and limits pass only
 * while a test advances the executor or drives a task to its end. Client and test work on the same
 * token store, so a commit or identity change made by the test affects a request that is already
 * under way.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/async/combinators.h"
#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/api/fake_request_sender.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/errors/errors.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/session/prefs_token_store.h"

namespace korvix::business {
namespace {

using async::Task;
using async::VirtualExecutor;
using namespace std::chrono_literals;

// How a task ended, as one comparable value. The status is set only when an ApiException carried
// one, so success is {"ok", "", nullopt}.
struct Outcome {
  std::string code;
  std::string message;
  std::optional<int> status;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
// Lets a failed comparison print readably, for example "429/rate limited/429", or "network/network
// error/-" when there is no status.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << o.code << "/" << o.message << "/" << (o.status ? std::to_string(*o.status) : "-");
}

// Reads the ending of a task that is already done; it does not drive the executor, so a test can
// look at a result without letting more time pass. An exception that is not an ApiException
// becomes "other" with its own text.
template <class T>
Outcome apiOutcomeOf(const Task<T>& t) {
  try {
    t.result();
  } catch (const ApiException& e) {
    return {e.code(), e.message(), e.status()};
  } catch (const std::exception& e) {
    return {"other", e.what(), std::nullopt};
  }
  return {"ok", "", std::nullopt};
}

// The order of the members matters: the store needs `prefs` and `writes`, and `tx` needs the
// store. The client comes last, so it is destroyed before the things it refers to.
struct Fixture {
  VirtualExecutor ex;
  FakePreferenceFile file;
  std::unique_ptr<FakePreferenceStore> prefs = FakePreferenceStore::open(file).value();
  MaintenanceWrites writes;
  PrefsTokenStore store{*prefs, writes, KorvixApiEnv::prod};
  SessionTransactions& tx = SessionTransactions::of(store);
  FakeRequestSender fake;
  std::vector<ApiRequestMeta> diag;
  std::vector<SessionStamp> unauthorized;
  std::shared_ptr<ApiTransportLabel> label = std::make_shared<ApiTransportLabel>();
  // Reads the virtual clock, so advancing the executor also moves the rate window.
  std::shared_ptr<ApiRateLimit> limit = std::make_shared<ApiRateLimit>([this] { return ex.now(); });
  std::unique_ptr<KorvixHttpClient> client;

  explicit Fixture(KorvixApiConfig config = defaultConfig()) {
    KorvixHttpClient::Dependencies d;
    d.sender = fake.sender();
    d.diagnostics = [this](const ApiRequestMeta& m) { diag.push_back(m); };
    d.transportLabel = label;
    d.rateLimit = limit;
    // The control characters must not reach the header: the tests expect "wifi".
    d.networkType = [] { return Task<std::string>::fromValue("wi\tfi\n"); };
    d.onSessionUnauthorized = [this](SessionStamp s) -> Task<void> {
      unauthorized.push_back(s);
      return async::sleep(1s);  // the client waits for the recovery before it reports
    };
    client = std::make_unique<KorvixHttpClient>(std::move(config), store, std::move(d));
  }
  static KorvixApiConfig defaultConfig() {
    KorvixApiConfig c;
    c.imei = "kx-1a2b";
    c.appVersion = "1.2.3";
    c.deviceName = "Desk-PC";
    c.baseUrl = "https://api.test/v1";
    return c;
  }
  // Commits the token under the present stamp without a request, so the sender's list of requests
  // stays empty.
  void signInAs(const std::string& token) {
    async::runToCompletion(ex, tx.commit(store, tx.capture(), token));
  }
  template <class T>
  Outcome run(const Task<T>& t) {
    // A failure is thrown again here, but the task keeps it, so it can be dropped and read from
    // the finished task below.
    try {
      async::runToCompletion(ex, t);
    } catch (...) {
    }
    return apiOutcomeOf(t);
  }
};

TEST(ApiClientTest, HeadersInOrderAndCleaned) {
  struct Case {
    const char* deviceName;
    const char* appVersion;
    const char* language;
    const char* wantName;
    const char* wantVersion;
    const char* wantLanguage;
  };
  // One non-ASCII character makes the whole name fall back: the second row does not become "Desk
  // PC". Otherwise separators at both ends go and inner runs of spaces shrink to one, so "--. My
  // Desk _/" gives "My Desk"; if nothing is left, as in the last row, the fallback is used. An
  // empty version becomes "unknown".
  const Case cases[] = {
      {"\xE5\xB0\x8F\xE6\x98\x8E\xE7\x9A\x84\xE7\x94\xB5\xE8\x84\x91", "1.2.3", "zh", "korvix-next",
       "1.2.3", "zh-cn"},
      {"Desk\xE7\x94\xB5PC", "1.2.3", "en", "korvix-next", "1.2.3", "en-us"},
      {"--. My  Desk _/", "", "en", "My Desk", "unknown", "en-us"},
      {"-._/ ", "\t2.0\n", "en", "korvix-next", "2.0", "en-us"},
  };
  for (const Case& c : cases) {
    KorvixApiConfig config = Fixture::defaultConfig();
    config.deviceName = c.deviceName;
    config.appVersion = c.appVersion;
    config.language = c.language;
    Fixture f(config);
    f.signInAs("tok-1");
    EXPECT_EQ(f.run(f.client->getData("user/info")), (Outcome{"ok", "", std::nullopt}));
    const ApiHttpHeaders want = {
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"version", c.wantVersion},
        {"device-name", c.wantName},
        {"os", "windows"},
        {"imei", "kx-1a2b"},
        {"content-language", c.wantLanguage},
        {"k-token", "tok-1"},
        {"app-id", "4"},
        {"network-type", "wifi"},
    };
    EXPECT_EQ(f.fake.requests().at(0).headers, want) << c.deviceName;
  }
}

TEST(ApiClientTest, UrisAndLanguageUpdates) {
  // With or without the final slash, the base must give the same URIs, with exactly one slash
  // before the path.
  for (const char* base : {"https://api.test/v1", "https://api.test/v1/"}) {
    KorvixApiConfig config = Fixture::defaultConfig();
    config.baseUrl = base;
    Fixture f(config);
    f.signInAs("t");
    f.run(f.client->getData("node/group", {.query = QueryMap{{"page", "1"}, {"pageSize", "20"}}}));
    // Takes effect for the next request without a new client. "zh_Hant" is sent as "zh-cn", and
    // the unsupported "de" below falls back to "en".
    f.client->updateLanguage("zh_Hant");
    f.run(f.client->postData("node/connect", {.body = json::Record{{"key", "n 1"}}}));
    ASSERT_EQ(f.fake.requests().size(), 2u);
    EXPECT_EQ(f.fake.requests()[0].uri, "https://api.test/v1/node/group?page=1&pageSize=20");
    EXPECT_FALSE(f.fake.requests()[0].body.has_value());
    EXPECT_EQ(f.fake.requests()[1].uri, "https://api.test/v1/node/connect");
    EXPECT_EQ(encodeRequestBody(*f.fake.requests()[1].body), R"({"key":"n 1"})");
    EXPECT_EQ(f.fake.header(1, "content-language"), "zh-cn");
    f.client->updateLanguage("de");
    EXPECT_EQ(f.client->config().language, "en");
  }
}

TEST(ApiClientTest, StatusAndEnvelopeTable) {
  struct Case {
    int status;
    const char* contentType;
    std::string body;
    Outcome want;
  };
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one, so the body is invalid
  // UTF-8 inside otherwise well-formed JSON.
  const std::string bad = "{\"code\":200,\"data\":\"\xC3\x28\"}";
  // The HTTP status is judged first, then the code in the envelope. The code may be a string, so
  // "200" is a success. An envelope code of 429 is reported with status 429 although HTTP said
  // 200, while other envelope errors carry no status. An empty message is kept as it is; only a
  // missing one gets the default text. A 204 counts as an error too.
  const Case cases[] = {
      {200, "application/json", R"({"code":"200","data":{"a":1}})", {"ok", "", std::nullopt}},
      {200,
       "application/json",
       R"({"code":500,"message":"boom"})",
       {"api_500", "boom", std::nullopt}},
      {200, "application/json", R"({"message":"x"})", {"api_null", "x", std::nullopt}},
      {200, "application/json", R"({"code":"abc"})", {"api_abc", "api error", std::nullopt}},
      {200, "application/json", R"({"code":200})", {"empty_data", "data missing", std::nullopt}},
      {200,
       "application/json",
       R"({"code":200,"data":null})",
       {"empty_data", "data missing", std::nullopt}},
      {200, "application/json", R"({"code":429,"message":""})", {"429", "", 429}},
      {200, "application/json", R"({"code":429})", {"429", "rate limited", 429}},
      {200, "application/json", R"([1,2])", {"bad_json", "response not object", std::nullopt}},
      {200, "application/json", "{nope", {"bad_json", "response JSON invalid", std::nullopt}},
      {200,
       "application/json; charset=utf-8",
       bad,
       {"bad_json", "response JSON invalid", std::nullopt}},
      {429, "application/json", R"({"message":"slow down"})", {"429", "slow down", 429}},
      {429, "text/plain", "not json", {"429", "rate limited", 429}},
      {403, "application/json", "{}", {"forbidden", "forbidden", 403}},
      {502, "text/html", "<html>", {"http_502", "HTTP 502", 502}},
      {204, "", "", {"http_204", "HTTP 204", 204}},
      // No HTTP status at all: the service gave no answer.
      {0, "", "", {"network", "network error", std::nullopt}},
      {-1, "", "", {"network", "network error", std::nullopt}},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.signInAs("t");
    f.fake.script = [&c](const ApiHttpRequest&) {
      return FakeRequestSender::answer(c.status, c.body, c.contentType);
    };
    EXPECT_EQ(f.run(f.client->getData("user/info")), c.want) << c.body;
  }
}

// A known charset in the content type decides. Without one, JSON is read as UTF-8 and other text
// as Latin-1, and an unknown charset also falls back to Latin-1. So the single byte E9 in a
// text/plain body comes out as the UTF-8 pair C3 A9.
TEST(ApiClientTest, CharsetsDecodeTheBody) {
  struct Case {
    const char* contentType;
    std::string body;
    const char* wantText;
  };
  // "é" as one Latin-1 byte, and as UTF-8.
  const Case cases[] = {
      {"application/json", "{\"code\":200,\"data\":\"\xC3\xA9\"}", "\xC3\xA9"},
      {"text/plain", "{\"code\":200,\"data\":\"\xE9\"}", "\xC3\xA9"},
      {"application/json; charset=ISO-8859-1", "{\"code\":200,\"data\":\"\xE9\"}", "\xC3\xA9"},
      {"application/json; charset=\"x-unknown\"", "{\"code\":200,\"data\":\"\xE9\"}", "\xC3\xA9"},
      {"text/plain; format=x; charset=UTF-8", "{\"code\":200,\"data\":\"\xC3\xA9\"}", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.signInAs("t");
    f.fake.script = [&c](const ApiHttpRequest&) {
      return FakeRequestSender::answer(200, c.body, c.contentType);
    };
    // The task is kept because run returns only the Outcome; the decoded value is read from the
    // task afterwards.
    Task<std::optional<JsonValue>> t = f.client->getData("user/info");
    ASSERT_EQ(f.run(t).code, "ok") << c.contentType;
    EXPECT_EQ(t.result()->text(), c.wantText) << c.contentType;
  }
}

TEST(ApiClientTest, SendFailuresAndParseErrors) {
  Fixture f;
  f.signInAs("t");
  f.fake.script = [](const ApiHttpRequest&) {
    FakeRequestSender::Reply r;
    r.error = std::make_exception_ptr(std::runtime_error("connection reset"));
    return r;
  };
  EXPECT_EQ(f.run(f.client->getData("user/info")),
            (Outcome{"network", "network error", std::nullopt}));
  f.fake.script = [](const ApiHttpRequest&) {
    FakeRequestSender::Reply r;
    // An ApiException from the sender keeps its own code, whereas the runtime_error above was
    // turned into "network".
    r.error = std::make_exception_ptr(ApiException("bad_method", "unsupported HTTP method"));
    return r;
  };
  EXPECT_EQ(f.run(f.client->getData("user/info")).code, "bad_method");
  // A sender's own time-out that ended the send is a send failure, not the client's time-out.
  f.fake.script = [](const ApiHttpRequest&) {
    FakeRequestSender::Reply r;
    r.error = std::make_exception_ptr(async::TimeoutError("socket"));
    return r;
  };
  EXPECT_EQ(f.run(f.client->getData("user/info")).code, "network");
  // A send that fails still leaves one diagnostics record, so the three failures above give three.
  EXPECT_EQ(f.diag.size(), 3u);

  f.fake.script = nullptr;
  // The answer arrives properly and the caller's parser throws. That exception must come through
  // unchanged and not be reported as a network or JSON error.
  Task<int> parsed = f.client->getData<int>(
      "user/info", [](const JsonValue&) -> int { throw std::logic_error("caller's own"); });
  EXPECT_EQ(f.run(parsed), (Outcome{"other", "caller's own", std::nullopt}));
}

// Requests whose body holds a password digest (or that remove the account) ask the sender to
// refuse a redirect to another origin; the others do not.
TEST(ApiClientTest, CredentialRequestsAreMarkedSameOriginOnly) {
  // The last row shows that the whole path is compared: "user/signin/x" only starts like a marked
  // path and is not marked.
  const std::pair<const char*, bool> cases[] = {
      {"user/signin", true},           {"user/signup", true},   {"user/change_password", true},
      {"user/reset_password", true},   {"user/remove", true},   {"user/info", false},
      {"user/send_email_code", false}, {"node/connect", false}, {"user/signin/x", false},
  };
  for (const auto& [path, sameOrigin] : cases) {
    SCOPED_TRACE(path);
    Fixture f;
    f.signInAs("t");
    // How the call ends does not matter here; only the request recorded by the sender is looked
    // at.
    f.run(f.client->postData(path));
    ASSERT_EQ(f.fake.requests().size(), 1u);
    EXPECT_EQ(f.fake.requests()[0].sameOriginOnly, sameOrigin);
  }
}

TEST(ApiClientTest, SessionChecksBeforeSending) {
  Fixture f;
  // No token: user/info is refused before the sender, device/init and public paths go out.
  EXPECT_EQ(f.run(f.client->getData("user/info")),
            (Outcome{"session_required", "device session required", std::nullopt}));
  EXPECT_TRUE(f.fake.requests().empty());
  // A request refused before the sender leaves no diagnostics record either.
  EXPECT_TRUE(f.diag.empty());
  f.run(f.client->getData("device/init"));
  f.run(f.client->postData("user/signin", {.requireData = false}));
  ASSERT_EQ(f.fake.requests().size(), 2u);
  EXPECT_EQ(f.fake.header(0, "k-token"), "");

  // During an identity change only public and identity paths go out.
  f.signInAs("t");
  // The stamp of the begun change has to travel with the identity request as its expected session,
  // and it is needed again to finish the change.
  const SessionStamp begun = async::runToCompletion(f.ex, f.tx.beginIdentityChange());
  EXPECT_EQ(f.run(f.client->postData("user/signout", {.expectedSession = begun})).code, "ok");
  EXPECT_EQ(f.run(f.client->postData("user/send_email_code", {.requireData = false})).code, "ok");
  EXPECT_EQ(f.run(f.client->getData("node/group")),
            (Outcome{"session_changing", "session is changing", std::nullopt}));
  // Two requests from before the change and the two admitted during it; node/group never reached
  // the sender.
  EXPECT_EQ(f.fake.requests().size(), 4u);
  // Ends the change, so that the requests below are refused for their own reasons and not because
  // the session is changing.
  f.tx.finishIdentityChange(begun);

  // A generation or a stamp that has moved on.
  EXPECT_EQ(f.run(f.client->getData("node/group", {.expectedCredentialGeneration = 7})),
            (Outcome{"stale_session", "credentials changed", std::nullopt}));
  EXPECT_EQ(f.run(f.client->getData("node/group", {.expectedSession = SessionStamp{0, 0}})),
            (Outcome{"stale_session", "session changed", std::nullopt}));
  EXPECT_EQ(f.fake.requests().size(), 4u);
  // A revoked token is never read or sent.
  async::runToCompletion(f.ex, f.tx.commit(f.store, f.tx.capture(), std::nullopt));
  // Puts a token into the preferences behind the store's back. The refusal below therefore has to
  // come from the revoked state, not from finding no token.
  f.prefs->setString("korvix.auth.session", R"({"token":"leftover","loggedIn":false})");
  EXPECT_EQ(f.run(f.client->getData("user/info")).code, "session_required");
}

TEST(ApiClientTest, AnswerAfterAnIdentityChangeIsStaleButAfterATokenCommitIsNot) {
  Fixture f;
  f.signInAs("t");
  f.fake.script = [](const ApiHttpRequest&) {
    FakeRequestSender::Reply r = FakeRequestSender::ok(R"({"user_info":{"email":"a@b"}})");
    r.delay = 2s;
    return r;
  };
  Task<std::optional<JsonValue>> info = f.client->getData("user/info");
  f.ex.advance(1s);
  // Falls one second into an answer that takes two. A new token alone does not change whose
  // session it is, so the answer is still accepted.
  async::runToCompletion(f.ex, f.tx.commit(f.store, f.tx.capture(), "refreshed"));
  EXPECT_EQ(f.run(info).code, "ok");

  Task<std::optional<JsonValue>> late = f.client->getData("user/info");
  f.ex.advance(1s);
  // Beginning the change is enough to make the request under way stale; it need not be finished,
  // and the answer is refused even though the service sent a good one.
  async::runToCompletion(f.ex, f.tx.beginIdentityChange());
  EXPECT_EQ(f.run(late), (Outcome{"stale_session", "session changed", std::nullopt}));
}

TEST(ApiClientTest, ParsedUserSessionsAreMarkedNotTokenSensitive) {
  Fixture f;
  f.signInAs("t");
  f.fake.script = [](const ApiHttpRequest&) {
    return FakeRequestSender::ok(R"({"user_info":{"email":"a@b","token":""}})");
  };
  using Session = std::shared_ptr<const UserSession>;
  Task<Session> t = f.client->postData<Session>("system/signal", [](const JsonValue& data) {
    // The member is used without a null check, which holds only because the script above always
    // supplies user_info.
    return std::make_shared<const UserSession>(
        UserSession::fromUserInfoJson(*jsonMember(data, "user_info")));
  });
  Session s = async::runToCompletion(f.ex, t);
  EXPECT_EQ(s->email, "a@b");
  // Replaces the token after the result was parsed. The result carried no token of its own, so it
  // must stay current.
  async::runToCompletion(f.ex, f.tx.commit(f.store, f.tx.capture(), "next"));
  EXPECT_TRUE(f.tx.resultIsCurrent(s));
}

TEST(ApiClientTest, RateLimitOfDeviceAndSignalRequests) {
  Fixture f;
  f.signInAs("t");
  // Six admitted in the first 59 seconds, over both paths.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(f.run(f.client->getData(i % 2 == 0 ? "device/init" : "system/signal")).code, "ok");
    // The requests go out at 0, 2, 4, 6, 8 and 10 s; the last wait of 49 s then brings the clock
    // to 59 s, just inside the window of the first.
    f.ex.advance(i == 5 ? 49s : 2s);  // the first at 0 s, the sixth at 10 s
  }
  ASSERT_EQ(f.ex.elapsed(), 59s);
  EXPECT_EQ(f.run(f.client->getData("device/init")), (Outcome{"429", "rate limited", 429}));
  EXPECT_EQ(f.run(f.client->getData("system/signal")).code, "429");
  EXPECT_EQ(f.fake.requests().size(), 6u);
  // Other paths are not counted.
  EXPECT_EQ(f.run(f.client->getData("user/info")).code, "ok");
  f.ex.advance(1s);  // 60 s after the first admitted one
  // The request from 0 s has left the window, which leaves those from 2 to 10 s, five in all, so
  // one more fits. The two refused at 59 s must not count, or there would be no room. This one
  // makes six again, so the next is refused.
  EXPECT_EQ(f.run(f.client->getData("device/init")).code, "ok");
  EXPECT_EQ(f.run(f.client->getData("device/init")).code, "429");
}

TEST(ApiClientTest, RateLimitFollowsTheSteadyClockOnly) {
  auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  ApiRateLimit limit([&now] { return now; });
  // All six share one instant, so they also leave the window together.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(limit.tryAcquire("device/init"));
  EXPECT_FALSE(limit.tryAcquire("device/init"));
  // At 59 s the window is still full. At exactly 60 s the old entries no longer count, so the
  // limit itself already lets a request through.
  now += 59s;
  EXPECT_FALSE(limit.tryAcquire("system/signal"));
  now += 1s;
  EXPECT_TRUE(limit.tryAcquire("system/signal"));
  EXPECT_TRUE(limit.tryAcquire("node/group"));
}

TEST(ApiClientTest, TimedOutSendKeepsTheLeaseUntilItEnds) {
  Fixture f;
  f.signInAs("t");
  f.fake.script = [](const ApiHttpRequest&) {
    FakeRequestSender::Reply r;
    r.hold = true;
    return r;
  };
  LeaseHandle lease = async::runToCompletion(f.ex, f.tx.acquireCredentialLease());
  // Queues behind the first lease, so whether it is done shows if that lease has really been given
  // up.
  Task<LeaseHandle> next = f.tx.acquireCredentialLease();
  Task<std::optional<JsonValue>> t = f.client->getData("user/info", {.credentialLease = lease});
  // One second short of the 30 s time limit, so the call must still be pending; the next second
  // ends it.
  f.ex.advance(29s);
  EXPECT_FALSE(t.done());
  f.ex.advance(1s);
  EXPECT_EQ(apiOutcomeOf(t), (Outcome{"timeout", "request timed out", std::nullopt}));
  ASSERT_EQ(f.diag.size(), 1u);
  EXPECT_EQ(f.diag[0].transport, "physical");
  // The time-out ends the caller's wait, not the send. While the service may still act on the
  // request, no other credential request may start.
  EXPECT_TRUE(lease->heldForTransport());
  // The owner's release alone does not free the lease as long as the send runs: `next` is still
  // waiting ten minutes later.
  lease->release();
  f.ex.advance(10min);
  EXPECT_FALSE(next.done());
  // The late answer ends the send, and that passes the lease on, although the caller got its
  // time-out long ago.
  f.fake.completeHeld(ApiHttpResponse{200, {}, "{}"});
  EXPECT_TRUE(async::runToCompletion(f.ex, next) != nullptr);
  EXPECT_TRUE(lease->isReleased());
}

TEST(ApiClientTest, SlowNetworkTypeFallsBackToUnknown) {
  Fixture f;
  f.signInAs("t");
  KorvixHttpClient::Dependencies d;
  d.sender = f.fake.sender();
  // Never fulfilled, so the lookup of the network type hangs. Declared before the client whose
  // callback refers to it, so it outlives that client.
  async::Promise<std::string> never;
  d.networkType = [&never] { return never.task(); };
  KorvixHttpClient slow(Fixture::defaultConfig(), f.store, std::move(d));
  Task<std::optional<JsonValue>> t = slow.getData("user/info");
  f.ex.advance(30s);
  // The wait for the network type is bounded, and running out of it is no error: the request goes
  // out with the fallback value.
  EXPECT_EQ(f.run(t).code, "ok");
  EXPECT_EQ(f.fake.header(0, "network-type"), "unknown");
}

TEST(ApiClientTest, UnauthorizedRunsTheHandlerOnceBeforeReporting) {
  Fixture f;
  f.signInAs("t");
  f.fake.script = [](const ApiHttpRequest&) { return FakeRequestSender::answer(401, "{}"); };
  LeaseHandle lease = async::runToCompletion(f.ex, f.tx.acquireCredentialLease());
  const SessionStamp before = f.tx.capture();
  Task<std::optional<JsonValue>> t = f.client->getData("user/info", {.credentialLease = lease});
  // Runs what is ready without letting time pass, so the handler has started but is still in its
  // one-second sleep.
  f.ex.runUntilIdle();
  // The lease goes before the handler runs, so the recovery can take it.
  EXPECT_TRUE(lease->isReleased());
  ASSERT_EQ(f.unauthorized.size(), 1u);
  // The handler gets the stamp the request was sent under, which lets a recovery tell whether that
  // session is still the present one.
  EXPECT_EQ(f.unauthorized[0], before);
  EXPECT_FALSE(t.done());  // waiting for the handler
  EXPECT_EQ(f.run(t), (Outcome{"unauthorized", "unauthorized", 401}));

  // Public paths and requests without a token never start a recovery.
  EXPECT_EQ(f.run(f.client->postData("user/signin")).code, "unauthorized");
  async::runToCompletion(f.ex, f.tx.commit(f.store, f.tx.capture(), std::nullopt));
  EXPECT_EQ(f.run(f.client->getData("device/init")).code, "unauthorized");
  EXPECT_EQ(f.unauthorized.size(), 1u);
}

TEST(ApiClientTest, DiagnosticsCarryNoSecrets) {
  Fixture f;
  f.signInAs("secret-token-value");
  f.label->set("process");
  f.fake.script = [this_label = f.label](const ApiHttpRequest&) {
    this_label->set("process");  // a sender that carried the request itself says so
    return FakeRequestSender::ok();
  };
  f.run(f.client->postData("user/signin",
                           {.body = json::Record{{"email", "a@b"}, {"password", "digest"}}}));
  // The token went out in a header and the digest in the body; the record is checked for the
  // method, the bare path and the transport.
  ASSERT_EQ(f.diag.size(), 1u);
  EXPECT_EQ(f.diag[0].method, "POST");
  EXPECT_EQ(f.diag[0].path, "user/signin");
  EXPECT_EQ(f.diag[0].transport, "process");
}

}  // namespace
}  // namespace korvix::business
