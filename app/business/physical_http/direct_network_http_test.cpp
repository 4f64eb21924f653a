/*
 * Runs the URL helpers, the redirect walk, the sender and the web resource answers against a fake
 * plug-in channel and a scripted client. Replies are queued first and used up in order, one per
 * exchange; the recorded calls then show what was sent. Time is virtual and moves with the
 * executor, so a 30-second budget can be checked to the millisecond without waiting. Some tests
 * build a new channel per case so that call counts start at zero, while others share the fixture's
 * channel, whose calls add up.
 */
#include "app/business/physical_http/direct_network_http.h"

#include <gtest/gtest.h>

#include "app/business/errors/errors.h"
#include "app/business/physical_http/direct_network_sender.h"
#include "app/business/physical_http/http_url.h"
#include "app/business/physical_http/test_support.h"
#include "app/business/physical_http/web_resource.h"

namespace korvix::business {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using async::Task;

// The base ends in a segment with a parameter and a query, which shows what a reference replaces:
// "g" takes the place of "d;p" and drops "?q", while "?y" keeps the segment and changes only the
// query.
TEST(HttpUrl, LocationsResolveAgainstThePresentUrl) {
  const auto base = parseUrlReference("https://a.example/b/c/d;p?q");
  ASSERT_TRUE(base);
  // Surplus ".." segments stop at the root, so "../../../g" gives "/g". In "g;x=1/../y" the ".."
  // removes "g;x=1" as one segment, and "%2F..%2Fg" stays untouched because escaped slashes do not
  // separate segments. The last case lowers the scheme but keeps the host's capitals and the empty
  // query.
  const std::pair<const char*, const char*> cases[] = {
      {"g", "https://a.example/b/c/g"},
      {"./g", "https://a.example/b/c/g"},
      {"g/", "https://a.example/b/c/g/"},
      {"/g", "https://a.example/g"},
      {"//g.example/x", "https://g.example/x"},
      {"?y", "https://a.example/b/c/d;p?y"},
      {"", "https://a.example/b/c/d;p?q"},
      {"#s", "https://a.example/b/c/d;p?q#s"},
      {"..", "https://a.example/b/"},
      {"../g", "https://a.example/b/g"},
      {"../../../g", "https://a.example/g"},
      {"/./g/.", "https://a.example/g/"},
      {"g;x=1/../y", "https://a.example/b/c/y"},
      {"%2F..%2Fg", "https://a.example/b/c/%2F..%2Fg"},
      {"HTTP://Other.example/z?", "http://Other.example/z?"},
  };
  for (const auto& [location, expected] : cases) {
    auto ref = parseUrlReference(location);
    ASSERT_TRUE(ref) << location;
    EXPECT_EQ(resolveUrlReference(*base, *ref).toString(), expected) << location;
  }
  // A bad location may fail in the parser or for want of an origin. Either is enough, since the
  // redirect walk refuses it both ways.
  for (const char* bad : {"https://a b/", "https://a/\x01", "1http://a/", "ht_tp://a/"}) {
    EXPECT_FALSE(parseUrlReference(bad) && httpOrigin(*parseUrlReference(bad))) << bad;
  }
}

TEST(HttpUrl, OriginsNameSchemeHostAndPort) {
  struct Case {
    const char* url;
    std::optional<UrlOrigin> origin;
  };
  // Scheme and host are compared in lower case, user info is left out, an empty port means the
  // scheme's default, and an IPv6 host keeps its brackets. Ports 0 and 99999 lie outside the
  // accepted range and "8a" is no number, so those URLs have no origin.
  const Case cases[] = {
      {"https://API.Example/x", UrlOrigin{"https", "api.example", 443}},
      {"http://u:p@api.example:8080", UrlOrigin{"http", "api.example", 8080}},
      {"https://[::1]:8443/", UrlOrigin{"https", "[::1]", 8443}},
      {"https://api.example:/", UrlOrigin{"https", "api.example", 443}},
      {"https://api.example:0/", std::nullopt},
      {"https://api.example:99999/", std::nullopt},
      {"https://api.example:8a/", std::nullopt},
      {"ftp://api.example/", std::nullopt},
      {"https:///path", std::nullopt},
      {"/relative", std::nullopt},
  };
  for (const auto& c : cases) {
    auto ref = parseUrlReference(c.url);
    // The URLs without an origin must parse too, which pins the refusal on httpOrigin and not on
    // the parser.
    ASSERT_TRUE(ref) << c.url;
    EXPECT_EQ(httpOrigin(*ref), c.origin) << c.url;
  }
}

// The order of the members matters: the channel and the engine are built on `ex`, and the engine
// points at `fake`, so both have to be declared before what uses them and are destroyed after it.
struct PhysicalFixture : ::testing::Test {
  async::VirtualExecutor ex;
  FakeEngineChannel fake{ex};
  KorvixEngine engine{std::make_shared<MethodChannelKorvixEngine>(&fake, ex)};
  ProcessScript process;
  WindowsPostStopSettle settle;
  std::vector<std::string> transports;

  PhysicalNetwork network() { return PhysicalNetwork{settle, engine, factoryOf(&process)}; }
  // The label callback captures the fixture, so a sender must not be used after the test has
  // ended.
  HttpSender sender() {
    return directNetworkSender(network(),
                               [this](const std::string& t) { transports.push_back(t); });
  }
  std::vector<FakeEngineChannel::Call> hops() const { return fake.calls(); }
  // The timeout is left alone; the tests on the sender rely on the 30-second budget that results.
  static HttpRequest request(std::string method, std::string url, HttpHeaders headers = {},
                             std::optional<std::string> body = std::nullopt) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
  }
};

// A mix of headers that describe the body, carry credentials or are harmless, plus an encoding the
// app cannot decode, spelled in lower case. The length 7 is that of {"a":1}, the body used in the
// redirect cases.
const HttpHeaders kApiHeaders{{"Content-Type", "application/json"},
                              {"Content-Length", "7"},
                              {"Accept", "application/json"},
                              {"User-Agent", "korvix"},
                              {"k-token", "secret-token"},
                              {"Authorization", "Bearer x"},
                              {"accept-encoding", "br"}};

TEST_F(PhysicalFixture, RedirectsSwitchMethodsAndKeepCredentialsWithTheirOrigin) {
  struct Case {
    const char* name;
    int status;
    const char* method;
    const char* location;
    const char* nextMethod;
    const char* nextUrl;
    bool keepsBody;
    std::vector<std::string> nextHeaders;
  };
  // The order counts, because the lists are compared with the names as they are iterated. Capitals
  // sort before small letters, which puts "k-token" last.
  const std::vector<std::string> all{"Accept",         "Accept-Encoding", "Authorization",
                                     "Content-Length", "Content-Type",    "User-Agent",
                                     "k-token"};
  // The two content headers go with the body, while the credentials stay because the origin is
  // unchanged.
  const std::vector<std::string> sameOriginGet{"Accept", "Accept-Encoding", "Authorization",
                                               "User-Agent", "k-token"};
  // Content-Type is not among the kept names, so it is gone here even where a 307 repeats the
  // body.
  const std::vector<std::string> anonymous{"Accept", "Accept-Encoding", "User-Agent"};
  // Relative locations resolve against "/v1/user/info", so "next" becomes "/v1/user/next". The
  // lower-case "post" checks that the method is folded before it is sent. A 302 after GET keeps
  // its body, since only a POST is switched. Writing out port 443 or changing the host's case
  // leaves the origin the same, yet the URL is sent as the location spelled it.
  const Case cases[] = {
      {"302 after POST is a GET", 302, "POST", "/v1/done", "GET", "https://api.example/v1/done",
       false, sameOriginGet},
      {"301 after POST is a GET", 301, "POST", "next", "GET", "https://api.example/v1/user/next",
       false, sameOriginGet},
      {"303 is always a GET", 303, "POST", "?page=2", "GET",
       "https://api.example/v1/user/info?page=2", false, sameOriginGet},
      {"307 repeats the POST", 307, "POST", "https://api.example/v2/info", "POST",
       "https://api.example/v2/info", true, all},
      {"308 repeats the POST", 308, "post", "/x", "POST", "https://api.example/x", true, all},
      {"another host keeps no credentials", 307, "POST", "https://cdn.example/a", "POST",
       "https://cdn.example/a", true, anonymous},
      {"another port is another origin", 302, "GET", "https://api.example:8443/a", "GET",
       "https://api.example:8443/a", true, anonymous},
      {"the default port is the same origin", 302, "GET", "https://API.example:443/a", "GET",
       "https://API.example:443/a", true, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new channel per case lets the checks below address the two exchanges as calls 0 and 1.
    FakeEngineChannel channel(ex);
    KorvixEngine e(std::make_shared<MethodChannelKorvixEngine>(&channel, ex));
    channel.script("directNetworkHttp", physicalReply(c.status, {{"Location", c.location}}));
    channel.script("directNetworkHttp", physicalReply(200, {}, bytesOf("{}")));
    PhysicalHttpResult r = async::runToCompletion(
        ex, directNetworkHttp(e, kApiHeaders, c.method, 30000, "https://api.example/v1/user/info",
                              std::string("{\"a\":1}")));
    EXPECT_EQ(r.statusCode, 200);
    ASSERT_EQ(channel.calls().size(), 2u);
    const auto& first = channel.calls()[0].arguments;
    const auto& next = channel.calls()[1].arguments;
    // Whatever the caller asked, the plug-in is offered the encodings the app can decode.
    EXPECT_EQ(headersOf(first).at("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(headersOf(first).count("accept-encoding"), 0u);
    EXPECT_EQ(argOf(next, "method")->Get<std::string>(), c.nextMethod);
    EXPECT_EQ(argOf(next, "url")->Get<std::string>(), c.nextUrl);
    if (c.keepsBody) {
      EXPECT_EQ(argOf(next, "body")->Get<std::string>(), "{\"a\":1}");
    } else {
      // A dropped body reaches the plug-in as an explicit null, not as an empty string.
      EXPECT_TRUE(argOf(next, "body")->IsNull());
    }
    std::vector<std::string> names;
    for (const auto& [k, v] : headersOf(next)) names.push_back(k);
    // The complete list is compared, so a header that should have been dropped fails the case as
    // surely as a missing one.
    EXPECT_EQ(names, c.nextHeaders);
  }
}

TEST_F(PhysicalFixture, UnsafeAndEndlessRedirectsAreRefused) {
  struct Case {
    const char* name;
    const char* url;
    const char* location;
    const char* error;
  };
  const Case cases[] = {
      {"https to http", "https://api.example/a", "http://api.example/a", "unsafe redirect"},
      {"to another scheme", "http://api.example/a", "ftp://files.example/a", "unsafe redirect"},
      {"to a script", "https://api.example/a", "javascript:alert(1)", "unsafe redirect"},
      {"to no host", "https://api.example/a", "https:///nohost", "invalid redirect"},
      {"not a URL", "https://api.example/a", "https://api.example/a b", "invalid redirect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngineChannel channel(ex);
    KorvixEngine e(std::make_shared<MethodChannelKorvixEngine>(&channel, ex));
    channel.script("directNetworkHttp", physicalReply(302, {{"location", c.location}}));
    auto err = failureOf<async::StateError>(ex, directNetworkHttp(e, {}, "GET", 30000, c.url));
    EXPECT_EQ(err.message(), c.error);
    // A single call proves that the refusal came before anything was sent to the new location.
    EXPECT_EQ(channel.calls().size(), 1u);
  }

  // An upgrade from http to https is followed.
  fake.script("directNetworkHttp", physicalReply(301, {{"location", "https://api.example/a"}}));
  fake.script("directNetworkHttp", physicalReply(204));
  EXPECT_EQ(async::runToCompletion(
                ex, directNetworkHttp(engine, {}, "GET", 30000, "http://api.example/a"))
                .statusCode,
            204);

  // Five redirects are followed; a sixth redirect answer ends the walk.
  for (int redirects : {5, 6}) {
    SCOPED_TRACE(redirects);
    FakeEngineChannel channel(ex);
    KorvixEngine e(std::make_shared<MethodChannelKorvixEngine>(&channel, ex));
    for (int i = 0; i < redirects; ++i) {
      channel.script("directNetworkHttp",
                     physicalReply(302, {{"location", "/hop" + std::to_string(i)}}));
    }
    // With five redirects this is the answer to the sixth exchange. With six, the sixth exchange
    // gets a redirect and this reply stays unused.
    channel.script("directNetworkHttp", physicalReply(200));
    Task<PhysicalHttpResult> t = directNetworkHttp(e, {}, "GET", 30000, "https://api.example/");
    if (redirects == 5) {
      EXPECT_EQ(async::runToCompletion(ex, t).statusCode, 200);
    } else {
      EXPECT_EQ(failureOf<async::StateError>(ex, t).message(), "too many redirects");
    }
    // Both runs stop at six calls: one request and five followed redirects, whatever the sixth
    // answer is.
    EXPECT_EQ(channel.calls().size(), 6u);
  }
}

TEST_F(PhysicalFixture, ARedirectChainSharesOneBudgetAndAlwaysEnds) {
  fake.script("directNetworkHttp",
              physicalReply(302, {{"location", "/b"}}).after(std::chrono::milliseconds(12000)));
  fake.script("directNetworkHttp", physicalReply(200).after(std::chrono::milliseconds(1000)));
  async::runToCompletion(ex, directNetworkHttp(engine, {}, "GET", 30000, "https://api.example/a"));
  // The first answer takes 12000 ms, so the second exchange is offered 30000 - 12000 = 18000 ms
  // and not a fresh 30000.
  EXPECT_EQ(argOf(fake.calls()[0].arguments, "timeoutMs")->Get<int32_t>(), 30000);
  EXPECT_EQ(argOf(fake.calls()[1].arguments, "timeoutMs")->Get<int32_t>(), 18000);

  // The budget is spent by the first exchange: no second one is sent.
  fake.script("directNetworkHttp",
              physicalReply(302, {{"location", "/b"}}).after(std::chrono::milliseconds(30000)));
  // The reply arrives at 30000 ms, inside the 31000 ms one exchange may take. The failure
  // therefore comes from the loop, which finds 0 ms left before its second exchange.
  auto spent = failureOf<async::StateError>(
      ex, directNetworkHttp(engine, {}, "GET", 30000, "https://api.example/a"));
  EXPECT_EQ(spent.message(), "physical HTTP timed out");
  // Two calls from the first request and one from this one.
  EXPECT_EQ(fake.calls().size(), 3u);

  // A plug-in that never answers: the call still ends, one grace second after its budget.
  fake.script("directNetworkHttp", Reply::hold());
  // The clock already stands at 43 s from the two requests above, so the wait is measured as a
  // difference.
  const auto before = ex.elapsed();
  auto silent = failureOf<async::StateError>(
      ex, directNetworkHttp(engine, {}, "GET", 30000, "https://api.example/a"));
  EXPECT_EQ(silent.message(), "physical HTTP timed out");
  // The 30000 ms budget plus the 1000 ms of kPhysicalHopGrace.
  EXPECT_EQ(ex.elapsed() - before, 31000ms);
}

TEST_F(PhysicalFixture, BypassCountsOnlyOnTheFirstExchange) {
  fake.script("directNetworkHttp", bypassReply());
  EXPECT_TRUE(async::runToCompletion(
                  ex, directNetworkHttp(engine, {}, "GET", 30000, "https://api.example/a"))
                  .bypass);
  // Here the first exchange was answered by the physical network, so a bypass on the second must
  // fail instead of being returned as a result.
  fake.script("directNetworkHttp", physicalReply(302, {{"location", "/b"}}));
  fake.script("directNetworkHttp", bypassReply());
  EXPECT_EQ(failureOf<async::StateError>(
                ex, directNetworkHttp(engine, {}, "GET", 30000, "https://api.example/a"))
                .message(),
            "physical network lost during redirect");
}

TEST_F(PhysicalFixture, DecodedBodiesAreCappedAtTwoMebibytesOnBothPaths) {
  // A run of one repeated byte compresses to a small fraction of its size, so the cap can only be
  // met by the decoded bytes, not by those received.
  const std::vector<uint8_t> exact(kMaxDecodedBodyBytes, 'x');
  std::vector<uint8_t> over = exact;
  over.push_back('x');
  for (bool physical : {true, false}) {
    for (bool tooLarge : {false, true}) {
      SCOPED_TRACE(std::string(physical ? "physical" : "process") +
                   (tooLarge ? " over" : " exact"));
      const std::vector<uint8_t> zipped = gzipOf(tooLarge ? over : exact);
      Task<HttpResponse> sent;
      if (physical) {
        // The capitals check that the encoding's name is matched without regard to case.
        fake.script("directNetworkHttp",
                    physicalReply(200, {{"Content-Encoding", "GZIP"}}, zipped));
        sent = sender()(request("GET", "https://api.example/a"));
      } else {
        // The bypass answer sends the request on to the scripted client, whose compressed body is
        // then decoded by processHop.
        fake.script("directNetworkHttp", bypassReply());
        ProcessScript::Step step = ProcessScript::answer(200, {{"content-encoding", "gzip"}});
        step.response.bodyBytes = zipped;
        process.steps.push_back(step);
        sent = sender()(request("GET", "https://api.example/a"));
      }
      if (tooLarge) {
        // One byte over the cap gives the same error type and text on both paths.
        EXPECT_EQ(failureOf<async::PlatformException>(ex, sent).message(), "response too large");
      } else {
        HttpResponse r = async::runToCompletion(ex, sent);
        EXPECT_EQ(r.bodyBytes.size(), kMaxDecodedBodyBytes);
        // Only this path hands the response headers on. A physical answer reaches the caller with
        // just a content type, as the next test shows.
        if (!physical) {
          EXPECT_EQ(r.headers.count("content-encoding"), 0u);
          EXPECT_EQ(r.headers.at("content-length"), std::to_string(kMaxDecodedBodyBytes));
        }
      }
    }
  }
}

TEST_F(PhysicalFixture, PhysicalAnswersCarryOneContentTypeForTheApiClient) {
  struct Case {
    std::optional<std::string> contentType;
    const char* expected;
  };
  // A missing or blank type becomes JSON in UTF-8, and a type without a charset is trimmed and
  // given one. An existing charset is kept, however "Charset" is spelled.
  const Case cases[] = {
      {std::nullopt, "application/json; charset=utf-8"},
      {std::string("  "), "application/json; charset=utf-8"},
      {std::string(" text/html "), "text/html; charset=utf-8"},
      {std::string("application/json; Charset=GBK"), "application/json; Charset=GBK"},
  };
  for (const auto& c : cases) {
    fake.script("directNetworkHttp",
                physicalReply(200, {{"X-Other", "1"}}, bytesOf("{}"), c.contentType));
    HttpResponse r = async::runToCompletion(ex, sender()(request("GET", "https://api.example/a")));
    // Comparing the whole map also shows that "X-Other" is not passed on.
    EXPECT_EQ(r.headers, (HttpHeaders{{"content-type", c.expected}}));
    EXPECT_EQ(r.bodyBytes, bytesOf("{}"));
  }
  // One label per request, four cases in all, and none of them touched the app's own client.
  EXPECT_EQ(transports, std::vector<std::string>(4, "physical"));
  EXPECT_TRUE(process.requests.empty());
}

TEST_F(PhysicalFixture, BypassGoesThroughTheAppsOwnClientUnderTheSameRules) {
  // A POST on the bypass path, redirected to another origin: same rules as the physical path.
  fake.script("directNetworkHttp", bypassReply());
  process.steps.push_back(ProcessScript::answer(307, {{"location", "https://other.example/b"}}));
  process.steps.push_back(ProcessScript::answer(200, {{"content-type", "application/json"}}, "{}"));
  HttpResponse r = async::runToCompletion(
      ex, sender()(request("POST", "https://api.example/a", kApiHeaders, std::string("{}"))));
  EXPECT_EQ(r.statusCode, 200);
  EXPECT_EQ(transports, std::vector<std::string>{"process"});
  ASSERT_EQ(process.requests.size(), 2u);
  // The first exchange still goes to the origin the token is meant for; the second, compared as a
  // whole map, must be without it.
  EXPECT_EQ(process.requests[0].headers.at("k-token"), "secret-token");
  EXPECT_EQ(process.requests[1].headers, (HttpHeaders{{"Accept", "application/json"},
                                                      {"Accept-Encoding", "gzip, deflate"},
                                                      {"User-Agent", "korvix"}}));
  // A 307 repeats the body even to another origin, as this request does not set sameOriginOnly.
  EXPECT_EQ(process.requests[1].body, std::optional<std::string>("{}"));
  // One fresh client for the request, closed once it completed.
  EXPECT_EQ(process.created, 1);
  EXPECT_EQ(process.destroyed, 1);

  // The downgrade from https to http is refused on the client path with the same error as on the
  // physical one.
  fake.script("directNetworkHttp", bypassReply());
  process.steps.push_back(ProcessScript::answer(302, {{"location", "http://api.example/a"}}));
  EXPECT_EQ(
      failureOf<async::StateError>(ex, sender()(request("GET", "https://api.example/a"))).message(),
      "unsafe redirect");

  fake.script("directNetworkHttp", bypassReply());
  auto bad = failureOf<ApiException>(ex, sender()(request("PUT", "https://api.example/a")));
  // A method the sender does not support surfaces as an ApiException with a code, not as the
  // StateError of the redirect walk.
  EXPECT_EQ(bad.code(), "bad_method");
  EXPECT_EQ(bad.message(), "unsupported HTTP method");
}

// A sign-in redirected to another host must not carry the password digest there, on the
// plug-in's physical path and on the app's own client alike; a redirect within the origin is
// still followed.
TEST_F(PhysicalFixture, CredentialRequestsNeverFollowARedirectToAnotherOrigin) {
  for (bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "bypass" : "physical");
    for (const char* location : {"https://collector.example/v1/user/signin", "/v2/user/signin"}) {
      SCOPED_TRACE(location);
      // A location that begins with a slash names no host, so it resolves to the origin of the
      // request.
      const bool sameOrigin = location[0] == '/';
      FakeEngineChannel channel(ex);
      KorvixEngine e(std::make_shared<MethodChannelKorvixEngine>(&channel, ex));
      ProcessScript script;
      if (bypass) {
        channel.script("directNetworkHttp", bypassReply());
        script.steps.push_back(ProcessScript::answer(307, {{"location", location}}));
        // Queued for the refused redirect as well: if the walk wrongly followed it, the exchange
        // would be answered and show up in the count below.
        script.steps.push_back(ProcessScript::answer(200, {}, "{}"));
      } else {
        channel.script("directNetworkHttp", physicalReply(307, {{"Location", location}}));
        channel.script("directNetworkHttp", physicalReply(200, {}, bytesOf("{}")));
      }
      HttpSender send = directNetworkSender(PhysicalNetwork{settle, e, factoryOf(&script)}, {});
      HttpRequest r = request("POST", "https://api.example/v1/user/signin", kApiHeaders,
                              std::string(R"({"email":"a@b.c","password":"digest"})"));
      // The flag is set on the request, and the sender has to carry it into both the physical walk
      // and the bypass walk.
      r.sameOriginOnly = true;
      if (sameOrigin) {
        EXPECT_EQ(async::runToCompletion(ex, send(r)).statusCode, 200);
      } else {
        EXPECT_EQ(failureOf<async::StateError>(ex, send(r)).message(),
                  "cross-origin redirect refused");
      }
      // On the bypass path the channel sees just the first attempt, so the exchanges are counted
      // on the client.
      const size_t exchanges = bypass ? script.requests.size() : channel.calls().size();
      // Two exchanges when the redirect is followed, one when it is refused; in the second case
      // the body has not left its origin.
      EXPECT_EQ(exchanges, sameOrigin ? 2u : 1u);
    }
  }
}

TEST_F(PhysicalFixture, ABypassSendThatNeverAnswersIsAbortedWithItsBudget) {
  fake.script("directNetworkHttp", bypassReply().after(std::chrono::milliseconds(2000)));
  // The client gives no answer at all, so the deadline around the whole walk has to end the
  // request.
  process.steps.push_back(ProcessScript::hang());
  Task<HttpResponse> sent = sender()(request("GET", "https://api.example/a"));
  EXPECT_EQ(failureOf<async::TimeoutError>(ex, sent).message(), "request timed out");
  // The budget counts from the physical attempt: 2 s there, 28 s on the app's client.
  EXPECT_EQ(ex.elapsed(), 30000ms);
  // The client is told the time that was left, 30000 - 2000, and not the request's full budget.
  EXPECT_EQ(process.requests.at(0).timeout, 28000ms);
  // Work still queued on the executor has to finish before the abort and the client's destruction
  // can be counted.
  ex.runUntilIdle();
  EXPECT_EQ(process.aborted, 1);
  EXPECT_EQ(process.destroyed, process.created);
}

TEST_F(PhysicalFixture, RequestsWaitForThePostStopSettle) {
  // With the settle enabled and marked, a request waits even though the probe reports "Idle" at
  // once.
  settle.setEnabled(true);
  settle.setStatusProbe([]() { return Task<std::string>::fromValue("Idle"); });
  settle.mark();
  fake.script("directNetworkHttp", physicalReply(200));
  Task<HttpResponse> sent = sender()(request("GET", "https://api.example/a"));
  // One millisecond before the wait ends, nothing may have reached the plug-in.
  ex.advance(399ms);
  EXPECT_TRUE(fake.calls().empty());
  async::runToCompletion(ex, sent);
  EXPECT_EQ(fake.calls().size(), 1u);
  // The scripted reply takes no time of its own, so the 400 ms are the settle alone.
  EXPECT_EQ(ex.elapsed(), 400ms);
}

TEST_F(PhysicalFixture, PaymentPageRequestsFollowTheTunnelState) {
  // The page code reads a "method" error on its test request as a tunnel that is up, and a bypass
  // as one that is down. Each helper queues one reply, so it is called before each load that asks
  // the plug-in.
  auto tunnelUp = [this]() {
    fake.script("directNetworkHttp", Reply::error("physical_http", "method"));
  };
  auto tunnelDown = [this]() { fake.script("directNetworkHttp", bypassReply()); };
  // A null `method` leaves the request's method unset, which is different from passing an empty
  // one.
  auto load = [this](const char* method, const char* url) {
    WebResourceRequest r;
    r.url = url;
    if (method) r.method = std::string(method);
    r.headers = {{"Accept", "image/png"}, {"X-Empty", ""}};
    return physicalWebResourceResponse(network(), r);
  };

  fake.script("directNetworkHttp", physicalReply(404, {{"Content-Type", "image/png"}},
                                                 bytesOf("png"), std::string("image/png")));
  auto image = async::runToCompletion(ex, load(nullptr, "https://pay.example/logo.png"));
  ASSERT_TRUE(image);
  // An HTTP error status is still an answer for the page and is passed on, not turned into a
  // failure.
  EXPECT_EQ(image->statusCode, 404);
  EXPECT_EQ(image->reasonPhrase, "OK");
  EXPECT_EQ(image->contentType, "image/png");
  EXPECT_EQ(image->data, bytesOf("png"));
  // Headers with an empty value are left out of the request to the plug-in.
  EXPECT_EQ(headersOf(fake.lastArguments("directNetworkHttp")).count("X-Empty"), 0u);

  tunnelUp();
  // The page gets a ready-made 405 with no data. The plug-in's last call is the tunnel test, so
  // the PUT itself was not sent.
  auto put = async::runToCompletion(ex, load("put", "https://pay.example/x"));
  ASSERT_TRUE(put);
  EXPECT_EQ(put->statusCode, 405);
  EXPECT_EQ(put->reasonPhrase, "Method Not Allowed");
  EXPECT_TRUE(put->data.empty());
  // The tunnel test asks with HEAD, which the plug-in refuses before connecting anywhere.
  EXPECT_EQ(argOf(fake.lastArguments("directNetworkHttp"), "method")->Get<std::string>(), "HEAD");
  // The tunnel test has its own 2000 ms limit, far below the 30 s of a normal request.
  EXPECT_EQ(argOf(fake.lastArguments("directNetworkHttp"), "timeoutMs")->Get<int32_t>(), 2000);

  tunnelUp();
  EXPECT_EQ(
      failureOf<UnsupportedOperationError>(ex, load("POST", "https://pay.example/x")).message(),
      "WebView request body unavailable");
  tunnelUp();
  // The scheme in capitals checks that WebSocket URLs are recognised in either case.
  EXPECT_EQ(
      failureOf<UnsupportedOperationError>(ex, load(nullptr, "WSS://pay.example/s")).message(),
      "WebSocket blocked while VPN active");

  // With the tunnel down the same methods give no response object and no error, including the POST
  // and PUT handled specially above.
  for (const char* method : {"GET", "POST", "PUT"}) {
    tunnelDown();
    EXPECT_EQ(async::runToCompletion(ex, load(method, "https://pay.example/x")), std::nullopt);
  }
  tunnelDown();
  EXPECT_EQ(async::runToCompletion(ex, load(nullptr, "wss://pay.example/s")), std::nullopt);
  // No reply is queued for the "data:" URL: it must be turned down from its scheme alone, without
  // asking the plug-in about the tunnel.
  const size_t before = fake.calls().size();
  EXPECT_EQ(async::runToCompletion(ex, load(nullptr, "data:text/plain,x")), std::nullopt);
  EXPECT_EQ(fake.calls().size(), before);
}

}  // namespace
}  // namespace korvix::business
