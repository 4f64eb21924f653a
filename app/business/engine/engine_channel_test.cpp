/*
 * Checks, with a fake channel and a virtual clock, what the engine client sends for each call and
 * how it reads the replies. A test queues replies by method name with script(), or sets a standing
 * one with setDefault(), makes the call, and drives the executor until the task finishes. It then
 * compares the result, the exception type or the recorded argument map. A held reply leaves its
 * call open until the test answers or drops it, which is how reply order is controlled.
 */
#include <gtest/gtest.h>

#include "app/async/testing.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/korvix_engine.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "tests/support/compressed.h"

namespace korvix::business {
namespace {

using namespace std::chrono_literals;
using async::runToCompletion;
using toolkit::EncodableList;
using toolkit::EncodableMap;
using toolkit::EncodableValue;
using Reply = FakeEngineChannel::Reply;
using engine_wire::RoutingMode;

// Builds an argument or reply map with text keys; a repeated key keeps its last value.
EncodableValue Map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap m;
  for (const auto& [k, v] : entries) m[EncodableValue(k)] = v;
  return EncodableValue(std::move(m));
}

// The order of the members matters: the fake uses the executor, and the channel inside the engine
// keeps the fake's address. Destruction runs in reverse, so the engine releases its share of the
// channel while both still exist.
struct EngineFixture : ::testing::Test {
  async::VirtualExecutor ex;
  FakeEngineChannel fake{ex};
  KorvixEngine engine{std::make_shared<MethodChannelKorvixEngine>(&fake, ex)};

  template <class T>
  T run(const Task<T>& t) {
    return runToCompletion(ex, t);
  }
  // The error a task fails with; fails the test when it fails otherwise or succeeds.
  template <class E, class T>
  E failure(const Task<T>& t) {
    try {
      runToCompletion(ex, t);
    } catch (const E& e) {
      return e;
    } catch (const std::exception& e) {
      // The failure is recorded before the rethrow so that the report says which exception came
      // instead of the expected one.
      ADD_FAILURE() << "other failure: " << e.what();
      throw;
    }
    // There is no E to return here, so after recording the failure the helper throws, and the
    // statements after it in the test do not run.
    ADD_FAILURE() << "no failure";
    throw std::logic_error("no failure");
  }
};

TEST_F(EngineFixture, StartAndReloadSendExactlyTheirKeys) {
  struct Case {
    RoutingMode mode;
    std::vector<std::string> rules;
    EncodableValue expected;
  };
  const std::string r1 = R"({"type":"field","domain":["full:a.example"],"outboundTag":"proxy"})";
  const std::string r2 = R"({"type":"field","ip":["10.0.0.0/8"],"outboundTag":"direct"})";
  // These four keys go out in both cases, with tunFd as an explicit null. The maps are compared
  // whole, so an extra key fails the test just as a missing one does.
  const EncodableValue base = Map({{"shareUrl", "vless://s"},
                                   {"opId", "ui-1-1"},
                                   {"tunFd", EncodableValue()},
                                   {"diagnosticLogs", true}});
  // With rule mode and an empty list, routingMode and routingRules are left out altogether. Global
  // mode with two rules adds both keys.
  const Case cases[] = {
      {RoutingMode::rule, {}, base},
      {RoutingMode::global,
       {r1, r2},
       Map({{"shareUrl", "vless://s"},
            {"opId", "ui-1-1"},
            {"tunFd", EncodableValue()},
            {"diagnosticLogs", true},
            {"routingMode", "global"},
            {"routingRules", EncodableValue(EncodableList{r1, r2})}})},
  };
  for (const auto& c : cases) {
    fake.setDefault("start", Reply::success());
    fake.setDefault("reload", Reply::success());
    run(engine.start("ui-1-1", c.mode, c.rules, "vless://s"));
    run(engine.reload("ui-1-1", c.mode, c.rules, "vless://s"));
    EXPECT_EQ(fake.lastArguments("start"), c.expected) << engine_wire::wireText(c.mode);
    EXPECT_EQ(fake.lastArguments("reload"), c.expected) << engine_wire::wireText(c.mode);
  }
  // The list keeps the user's order.
  const auto& sent = fake.calls()[2].arguments.Get<EncodableMap>();
  // Each case makes a start and then a reload, so index 2 is the start of the second case, the one
  // with rules.
  EXPECT_EQ(sent.at(EncodableValue("routingRules")), EncodableValue(EncodableList{r1, r2}));
}

TEST_F(EngineFixture, StopCarriesRetireOnlyWhenAskedAndNeverATunnelDescriptor) {
  fake.setDefault("stop", Reply::success());
  // Without the flag the retireProcess key is absent, not false. Whole-map comparison also proves
  // that tunFd, which start and reload send, is missing from both stops.
  run(engine.stop("ui-stop"));
  EXPECT_EQ(fake.lastArguments("stop"), Map({{"opId", "ui-stop"}}));
  run(engine.stop("quit-orphan-retire", true));
  EXPECT_EQ(fake.lastArguments("stop"),
            Map({{"opId", "quit-orphan-retire"}, {"retireProcess", true}}));
}

TEST_F(EngineFixture, ArgumentsOfTheOtherMethods) {
  fake.setDefault("prepare", Reply::success());
  fake.setDefault("protectedTcpProbe", Reply::success(int32_t{12}));
  fake.setDefault("clearUserProxy", Reply::success("Software\\Korvix\\InstallRepair\\x"));
  run(engine.prepare());
  EXPECT_EQ(run(engine.protectedTcpProbe("node.example", 8443)), 12);
  EXPECT_EQ(run(engine.clearUserProxy("tok-1")), "Software\\Korvix\\InstallRepair\\x");
  // prepare sends a null argument, not an empty map.
  EXPECT_TRUE(fake.lastArguments("prepare").IsNull());
  // The caller gives a host and a port; the 5000 ms timeout is added by the client.
  EXPECT_EQ(fake.lastArguments("protectedTcpProbe"),
            Map({{"host", "node.example"}, {"port", int32_t{8443}}, {"timeoutMs", int32_t{5000}}}));
  EXPECT_EQ(fake.lastArguments("clearUserProxy"), Map({{"token", "tok-1"}}));
}

TEST_F(EngineFixture, TextRepliesAndWhatAnEmptyReplyMeans) {
  // The replies are used in the order they were queued: text is passed through, null reads as
  // "Idle", and a number is a type error, not text to be converted.
  fake.script("status", Reply::success("Running"));
  fake.script("status", Reply::success());
  fake.script("status", Reply::success(int32_t{3}));
  EXPECT_EQ(run(engine.status()), "Running");
  EXPECT_EQ(run(engine.status()), "Idle");
  failure<async::TypeError>(engine.status());

  // Here a null reply means that the platform has no recovery to offer, so it turns into a result
  // and not into a failure.
  fake.script("recoverNetwork", Reply::success());
  fake.script("recoverNetwork", Reply::success("ok markers=2 dns=flushed"));
  EXPECT_EQ(run(engine.recoverNetwork()), "unsupported");
  EXPECT_EQ(run(engine.recoverNetwork()), "ok markers=2 dns=flushed");

  // A probe has no sensible default for a missing time, so null becomes an error with its own
  // code. A 64-bit number is accepted here, as the 32-bit one is in the test above.
  fake.script("protectedTcpProbe", Reply::success());
  fake.script("protectedTcpProbe", Reply::success(int64_t{70}));
  auto probe = failure<async::PlatformException>(engine.protectedTcpProbe("h", 443));
  EXPECT_EQ(probe.code(), "probe");
  EXPECT_EQ(probe.message(), "null result");
  EXPECT_EQ(run(engine.protectedTcpProbe("h", 443)), 70);

  // Null and empty text are treated alike: without a path to the saved settings the clearing
  // counts as failed.
  for (const EncodableValue& empty : {EncodableValue(), EncodableValue("")}) {
    fake.script("clearUserProxy", Reply::success(empty));
    auto e = failure<async::StateError>(engine.clearUserProxy("t"));
    EXPECT_EQ(e.message(), "Proxy backup path missing");
  }
}

TEST_F(EngineFixture, NetworkConflictSnapshotRules) {
  struct Case {
    const char* name;
    EncodableValue reply;
    NetworkConflictSnapshot expected;
  };
  // Two of the five entries count: "  wg0  " and "tun-other". Empty text, blanks and the number
  // are skipped without failing the reply.
  const EncodableValue names(EncodableList{"  wg0  ", "", " ", int32_t{5}, "tun-other"});
  // The expected pair is the tunnel count and the proxy flag. A numeric count beats the names, so
  // 4 wins over the two usable names, and 3.9 is cut to 3. A count sent as text is ignored and the
  // names decide, giving 2. A flag of the wrong type reads as false.
  const Case cases[] = {
      {"null reply", EncodableValue(), {0, false}},
      {"names counted",
       Map({{"foreignTunnelNames", names}, {"userProxyEnabled", true}}),
       {2, true}},
      {"count wins over names",
       Map({{"foreignTunnelCount", int32_t{4}}, {"foreignTunnelNames", names}}),
       {4, false}},
      {"real count truncated", Map({{"foreignTunnelCount", 3.9}}), {3, false}},
      {"text count falls back to names",
       Map({{"foreignTunnelCount", "7"}, {"foreignTunnelNames", names}}),
       {2, false}},
      {"proxy flag must be a bool", Map({{"userProxyEnabled", "true"}}), {0, false}},
      {"tunnel flags are read and not kept",
       Map({{"korvixTunnelUp", true}, {"defaultRouteIsTunnel", true}}),
       {0, false}},
  };
  for (const auto& c : cases) {
    fake.script("inspectNetworkConflict", Reply::success(c.reply));
    EXPECT_EQ(run(engine.inspectNetworkConflict()), c.expected) << c.name;
  }
  // Tolerance ends at the reply's shape: something other than a map, or a map with a key that is
  // not text, is a type error.
  fake.script("inspectNetworkConflict", Reply::success("not a map"));
  failure<async::TypeError>(engine.inspectNetworkConflict());
  EncodableMap intKey{{EncodableValue(int32_t{1}), EncodableValue(true)}};
  fake.script("inspectNetworkConflict", Reply::success(EncodableValue(intKey)));
  failure<async::TypeError>(engine.inspectNetworkConflict());
}

TEST_F(EngineFixture, UserProxySettingsRules) {
  // Null means that nothing is known about the proxy, which stays distinct from settings that say
  // it is off.
  fake.script("inspectUserProxy", Reply::success());
  EXPECT_EQ(run(engine.inspectUserProxy()), std::nullopt);

  // An enabled value that is not a bool reads as false, yet hasProxy() is still true because a
  // script address alone is enough.
  fake.script("inspectUserProxy",
              Reply::success(Map({{"enabled", "yes"}, {"pacUrl", "http://p"}})));
  auto pacOnly = run(engine.inspectUserProxy());
  ASSERT_TRUE(pacOnly.has_value());
  EXPECT_FALSE(pacOnly->enabled);
  EXPECT_TRUE(pacOnly->hasProxy());
  EXPECT_EQ(pacOnly->server, "");

  // A null server reads as empty text, just like the absent pacUrl.
  fake.script(
      "inspectUserProxy",
      Reply::success(Map({{"enabled", true}, {"server", EncodableValue()}, {"token", "t9"}})));
  EXPECT_EQ(run(engine.inspectUserProxy()), (UserProxySettings{true, "", "", "t9"}));

  fake.script("inspectUserProxy", Reply::success(Map({{"enabled", false}})));
  EXPECT_FALSE(run(engine.inspectUserProxy())->hasProxy());

  // The text fields are stricter than the enabled flag: a number in one of them fails the whole
  // reply.
  for (const char* key : {"server", "pacUrl", "token"}) {
    fake.script("inspectUserProxy", Reply::success(Map({{key, int32_t{1}}})));
    failure<async::TypeError>(engine.inspectUserProxy());
  }
  fake.script("inspectUserProxy", Reply::success(EncodableValue(EncodableList{})));
  failure<async::TypeError>(engine.inspectUserProxy());
}

TEST_F(EngineFixture, PluginErrorsMissingPluginAndDroppedCallsStayDistinct) {
  // The code, message and details from the plug-in must all reach the caller unchanged.
  fake.script("start", Reply::error("ENGINE_IPC", "dial tcp: refused", EncodableValue("d")));
  auto ipc =
      failure<async::PlatformException>(engine.start("ui-1-1", RoutingMode::rule, {}, "vless://s"));
  EXPECT_EQ(ipc.code(), "ENGINE_IPC");
  EXPECT_EQ(ipc.message(), "dial tcp: refused");
  EXPECT_EQ(ipc.details(), EncodableValue("d"));

  // Nothing scripted: the answer of a channel that nobody serves.
  Task<void> missing = engine.prepare();
  // The PlatformException handler stands first on purpose. If the missing plug-in exception were
  // derived from it, that handler would catch it and the test would fail.
  try {
    run(missing);
    FAIL();
  } catch (const async::PlatformException&) {
    FAIL() << "a missing plug-in is not a platform error";
  } catch (const async::MissingPluginException& e) {
    EXPECT_NE(e.message().find("prepare"), std::string::npos);
  }

  // A call dropped without an answer must end its task with an error; otherwise a caller would
  // wait for ever.
  fake.script("status", Reply::hold());
  Task<std::string> dropped = engine.status();
  ASSERT_EQ(fake.heldCalls().size(), 1u);
  fake.drop(fake.heldCalls()[0]);
  failure<async::BrokenPromise>(dropped);
}

TEST_F(EngineFixture, DelayedAndOutOfOrderRepliesReachTheirOwnCallers) {
  // Two calls to the same method are open at once, so the method name cannot tell their replies
  // apart. The third reply is scripted to arrive after two seconds of virtual time.
  fake.script("status", Reply::hold());
  fake.script("status", Reply::hold());
  fake.script("recoverNetwork", Reply::success("ok markers=0 dns=flushed").after(2s));
  Task<std::string> first = engine.status();
  Task<std::string> second = engine.status();
  Task<std::string> delayed = engine.recoverNetwork();
  auto held = fake.heldCalls();
  ASSERT_EQ(held.size(), 2u);

  // The second call is answered first. The first must stay open, which shows that a reply is
  // matched to its own call and not to the oldest one waiting.
  fake.answer(held[1], Reply::success("Stopping"));
  ex.runUntilIdle();
  EXPECT_FALSE(first.done());
  EXPECT_EQ(second.result(), "Stopping");
  fake.answer(held[0], Reply::success("Running"));
  EXPECT_EQ(run(first), "Running");

  // The delay is checked from both sides: still open after one second, finished after two. No real
  // time passes.
  ex.advance(1s);
  EXPECT_FALSE(delayed.done());
  ex.advance(1s);
  EXPECT_EQ(delayed.result(), "ok markers=0 dns=flushed");
  // The record follows the order of the calls, not that of the answers.
  EXPECT_EQ(fake.methods(), (std::vector<std::string>{"status", "status", "recoverNetwork"}));
}

TEST_F(EngineFixture, ChannelCompletionsNeverRunInsideTheReply) {
  fake.setDefault("status", Reply::success("Idle"));
  Task<std::string> t = engine.status();
  // This is checked before the loop runs. A caller can therefore store the task and finish its own
  // step before the completion is delivered.
  EXPECT_FALSE(t.done()) << "a reply given during the call still reaches the caller via the loop";
  EXPECT_EQ(run(t), "Idle");
}

// HTTP's "deflate" means the zlib framing, so the tests pass false for it and true for gzip.
std::vector<uint8_t> compress(const std::vector<uint8_t>& in, bool gzip) {
  using test_support::Framing;
  return test_support::compressed(in, gzip ? Framing::gzip : Framing::zlib, Z_BEST_COMPRESSION);
}

// Calls the platform object directly, since these tests are about one method's reply. Both helpers
// queue their reply before the call, so each call uses exactly the reply it was given.
struct PhysicalHttpFixture : EngineFixture {
  PhysicalHttpResult fetch(EncodableValue reply) {
    fake.script("directNetworkHttp", Reply::success(std::move(reply)));
    return run(engine.platform()->directNetworkHttp({}, "get", 1000, "https://a.example/", {}));
  }
  template <class E>
  E fetchFails(EncodableValue reply) {
    fake.script("directNetworkHttp", Reply::success(std::move(reply)));
    return failure<E>(
        engine.platform()->directNetworkHttp({}, "GET", 1000, "https://a.example/", {}));
  }
  static EncodableValue answer(std::vector<uint8_t> body, const char* encoding) {
    EncodableMap headers{{EncodableValue("Content-Type"), EncodableValue("text/plain")},
                         {EncodableValue("Transfer-Encoding"), EncodableValue("chunked")}};
    // A null encoding leaves the header out. Transfer-Encoding is set above in each answer so that
    // its removal can be checked.
    if (encoding) headers[EncodableValue("Content-Encoding")] = EncodableValue(encoding);
    return Map({{"bypass", false},
                {"status", int32_t{200}},
                {"bodyBytes", EncodableValue(std::move(body))},
                {"headers", EncodableValue(std::move(headers))}});
  }
};

TEST_F(PhysicalHttpFixture, ArgumentMapAndBypass) {
  fake.script("directNetworkHttp", Reply::success(Map({{"bypass", true}})));
  // The method is given in lower case and must go out as "POST".
  auto bypass = run(engine.platform()->directNetworkHttp({{"Accept", "application/json"}}, "post",
                                                         29000, "https://api.example/v1/x",
                                                         std::string(R"({"a":1})")));
  EXPECT_TRUE(bypass.bypass);
  // A bypass answer carries no response, so the status stays 0 and the headers and content type
  // stay empty.
  EXPECT_EQ(bypass.statusCode, 0);
  EXPECT_TRUE(bypass.headers.empty());
  EXPECT_FALSE(bypass.contentType.has_value());
  EXPECT_EQ(fake.lastArguments("directNetworkHttp"),
            Map({{"method", "POST"},
                 {"url", "https://api.example/v1/x"},
                 {"headers", Map({{"Accept", "application/json"}})},
                 {"body", R"({"a":1})"},
                 {"timeoutMs", int32_t{29000}}}));

  fake.script("directNetworkHttp", Reply::success(Map({{"bypass", true}})));
  run(engine.platform()->directNetworkHttp({}, "GET", 1000, "https://a.example/", std::nullopt));
  const auto& args = fake.lastArguments("directNetworkHttp").Get<EncodableMap>();
  ASSERT_TRUE(args.count(EncodableValue("body")));
  EXPECT_TRUE(args.at(EncodableValue("body")).IsNull()) << "the body key is always present";
}

TEST_F(PhysicalHttpFixture, HeadersStatusAndBodyOfAPlainAnswer) {
  // Header names are lower-cased, the numeric value is dropped, and Transfer-Encoding is removed
  // because the body is already whole. The content-length of 2 is computed from the body, as the
  // reply has none.
  EncodableMap headers{{EncodableValue("X-One"), EncodableValue("1")},
                       {EncodableValue("x-two"), EncodableValue(int32_t{2})},
                       {EncodableValue("Transfer-Encoding"), EncodableValue("chunked")}};
  // The body may also come as a list of numbers: 104 and 105 are "h" and "i".
  auto r = fetch(Map({{"status", int32_t{404}},
                      {"bodyBytes", EncodableValue(EncodableList{int32_t{104}, int32_t{105}})},
                      {"contentType", "text/html"},
                      {"headers", EncodableValue(headers)}}));
  EXPECT_FALSE(r.bypass);
  EXPECT_EQ(r.statusCode, 404);
  EXPECT_EQ(r.bodyBytes, (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(r.contentType, "text/html");
  EXPECT_EQ(r.headers,
            (std::map<std::string, std::string>{{"x-one", "1"}, {"content-length", "2"}}));

  // In turn: no map, a status sent as text, no body, a body list holding text, and a content type
  // that is a number. All five must give the same code and message.
  for (const EncodableValue& bad :
       {EncodableValue("text"),
        Map({{"status", "200"}, {"bodyBytes", EncodableValue(std::vector<uint8_t>{})}}),
        Map({{"status", int32_t{200}}}),
        Map({{"status", int32_t{200}}, {"bodyBytes", EncodableValue(EncodableList{"x"})}}),
        Map({{"status", int32_t{200}},
             {"bodyBytes", EncodableValue(std::vector<uint8_t>{})},
             {"contentType", int32_t{1}}})}) {
    auto e = fetchFails<async::PlatformException>(bad);
    EXPECT_EQ(e.code(), "physical_http");
    EXPECT_EQ(e.message(), "bad result");
  }
}

TEST_F(PhysicalHttpFixture, ContentEncodingsAndTheDecodedSizeLimit) {
  // 100000 bytes are more than one 64 KiB output buffer, so decoding has to join at least two.
  std::vector<uint8_t> text(100000);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('a' + i % 7);
  // "GZIP" shows that the encoding name is matched without regard to case.
  for (const char* enc : {"gzip", "GZIP", "deflate"}) {
    auto r = fetch(answer(compress(text, std::string(enc) != "deflate"), enc));
    EXPECT_EQ(r.bodyBytes, text) << enc;
    EXPECT_EQ(r.headers.count("content-encoding"), 0u);
    EXPECT_EQ(r.headers.count("transfer-encoding"), 0u);
    // The length describes the decoded body, not the compressed bytes that arrived.
    EXPECT_EQ(r.headers.at("content-length"), "100000");
  }
  EXPECT_EQ(fetch(answer({'o', 'k'}, "identity")).bodyBytes, (std::vector<uint8_t>{'o', 'k'}));

  // Incompressible data: the compressed body itself spans several decoder input pieces.
  std::vector<uint8_t> noise(300000);
  // A fixed seed gives the same bytes on each run. The top byte is taken because the low bits of
  // such a generator repeat in short cycles.
  uint32_t x = 12345;
  for (auto& b : noise) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 24);
  }
  auto packed = compress(noise, true);
  // Guards the premise of the check below: three pieces of 64 KiB hold 196608 bytes, so more than
  // 200000 needs at least four.
  ASSERT_GT(packed.size(), 200000u);
  EXPECT_EQ(fetch(answer(packed, "gzip")).bodyBytes, noise);

  // The limit itself is allowed and one byte more is not. The repeated letter compresses to very
  // little, so it is the decoded size that trips the check.
  std::vector<uint8_t> limit(kMaxDecodedBodyBytes, 'z');
  EXPECT_EQ(fetch(answer(compress(limit, true), "gzip")).bodyBytes.size(), kMaxDecodedBodyBytes);
  limit.push_back('z');
  EXPECT_EQ(fetchFails<async::PlatformException>(answer(compress(limit, true), "gzip")).message(),
            "response too large");

  // An unknown encoding is refused as a platform error, whereas a known encoding with damaged
  // data, below, is a format error.
  EXPECT_EQ(fetchFails<async::PlatformException>(answer({1, 2}, "br")).message(),
            "unsupported encoding");
  // Half of a valid stream starts well and then stops before its end mark.
  auto truncated = compress(text, true);
  truncated.resize(truncated.size() / 2);
  fetchFails<async::FormatException>(answer(truncated, "gzip"));
  // These bytes fail zlib's header check at once: 1 * 256 + 2 = 258 is not a multiple of 31.
  fetchFails<async::FormatException>(answer({1, 2, 3, 4, 5}, "deflate"));
}

TEST(EngineEventsTest, ListenersStaySubscribedAndHearNothing) {
  async::VirtualExecutor ex;
  FakeEngineChannel fake(ex);
  KorvixEngine engine(std::make_shared<MethodChannelKorvixEngine>(&fake, ex));
  bool heard = false;
  async::Subscription s = engine.events().listen([&](const std::string&) { heard = true; });
  // An hour of virtual time would fire any timer on this executor, so silence here also rules out
  // polling: no call reaches the channel.
  ex.advance(1h);
  EXPECT_TRUE(s.active());
  EXPECT_FALSE(heard);
  EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace korvix::business
