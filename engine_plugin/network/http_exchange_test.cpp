/*
 * Checks the request writer, the single-read helper and the whole exchange against expected
 * strings; a failure is compared by its error text just as a success is by its content. Two kinds
 * of peer answer the exchange: ScriptedSocket replays reads in-process, while ScriptedServer
 * writes from its own thread over a real loopback connection. Deadlines are counted on a virtual
 * clock that the scripts and tests move by hand, so a ten-second limit is reached without waiting.
 * Exchange and Loopback own that clock and must outlive the socket or server that holds a
 * reference to it.
 */
#include "engine_plugin/network/http_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <thread>

#include "engine_plugin/network/physical_test_env.h"
#include "korvix/platform/tcp_listener.h"

namespace korvix_engine::network {
namespace {

using testing::FakePhysical;
using testing::VirtualClock;

// `secure` comes last here but first in UrlParts, so plain-text rows can leave it out.
UrlParts Url(const char* host, uint16_t port, const char* target, bool secure = false) {
  return UrlParts{secure, host, port, target};
}

// Port 443 on a secure URL is the scheme's own, so Host carries no port; the two bytes of "{}"
// give Content-Length 2.
TEST(BuildHttpRequest, WritesTheRequestByteForByte) {
  auto r = BuildHttpRequest(Url("h", 443, "/a/b", true), "POST",
                            {{"Content-Type", "application/json"}}, std::string("{}"));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r,
            "POST /a/b HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Type: "
            "application/json\r\nContent-Length: 2\r\n\r\n{}");
}

// Success and failure rows share one table: `want` is matched against the request text or, when
// building fails, against the error text.
TEST(BuildHttpRequest, RequestTable) {
  using Headers = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    UrlParts url;
    const char* method;
    // The map sorts by byte value, so upper case precedes lower case: b, A, a are sent as A, a, b.
    // Names differing only in case are separate keys.
    Headers headers;
    // `{}` is no body at all, while std::string() is a body that is present but empty; for GET the
    // expected request is the same, without Content-Length.
    std::optional<std::string> body;
    const char* want;  // the request, or the failure kind
  };
  // One slash and 2047 letters make 2048 bytes, one more than kMaxTargetBytes allows.
  const std::string long_target = "/" + std::string(2047, 'a');
  // Rows that put control bytes, blanks or delimiters into a name, value, target, host or method
  // expect only the failure kind, so nothing of the request may come back. The NUL row passes an
  // explicit length of 3, because a plain literal would end at the NUL and test just "a".
  const Case cases[] = {
      {"port not the scheme's",
       Url("name", 8443, "/", true),
       "GET",
       {},
       {},
       "GET / HTTP/1.1\r\nHost: name:8443\r\nConnection: close\r\n\r\n"},
      {"plain on 80",
       Url("name", 80, "/x", false),
       "GET",
       {},
       {},
       "GET /x HTTP/1.1\r\nHost: name\r\nConnection: close\r\n\r\n"},
      {"plain on 443 names the port",
       Url("name", 443, "/", false),
       "GET",
       {},
       {},
       "GET / HTTP/1.1\r\nHost: name:443\r\nConnection: close\r\n\r\n"},
      {"IPv6 literal bracketed",
       Url("2001:db8::1", 8080, "/", false),
       "GET",
       {},
       {},
       "GET / HTTP/1.1\r\nHost: [2001:db8::1]:8080\r\nConnection: close\r\n\r\n"},
      {"framing and connection headers of the caller dropped",
       Url("h", 80, "/", false),
       "POST",
       {{"HOST", "evil"},
        {"Connection", "keep-alive"},
        {"content-length", "99"},
        {"Transfer-Encoding", "chunked"},
        {"X-A", "1"}},
       std::string("abc"),
       "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nX-A: 1\r\nContent-Length: 3\r\n\r\nabc"},
      {"caller headers in name order",
       Url("h", 80, "/", false),
       "GET",
       {{"b", "2"}, {"A", "1"}, {"a", "3"}},
       {},
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nA: 1\r\na: 3\r\nb: 2\r\n\r\n"},
      {"POST without a body says 0",
       Url("h", 80, "/", false),
       "POST",
       {},
       {},
       "POST / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
      {"GET with a body gets its length",
       Url("h", 80, "/", false),
       "GET",
       {},
       std::string("xy"),
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nContent-Length: 2\r\n\r\nxy"},
      {"GET with an empty body stays without",
       Url("h", 80, "/", false),
       "GET",
       {},
       std::string(),
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
      {"query without a path",
       Url("h", 80, "?x=1", false),
       "GET",
       {},
       {},
       "GET /?x=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
      {"empty target",
       Url("h", 80, "", false),
       "GET",
       {},
       {},
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
      {"fragment never sent",
       Url("h", 80, "/p?q=1#frag", false),
       "GET",
       {},
       {},
       "GET /p?q=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
      {"empty header value",
       Url("h", 80, "/", false),
       "GET",
       {{"X-E", ""}},
       {},
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\nX-E: \r\n\r\n"},
      {"value with CR LF",
       Url("h", 80, "/", false),
       "GET",
       {{"X", "a\r\nInjected: 1"}},
       {},
       "headers"},
      {"value with a bare LF", Url("h", 80, "/", false), "GET", {{"X", "a\nb"}}, {}, "headers"},
      {"value with NUL",
       Url("h", 80, "/", false),
       "GET",
       {{"X", std::string("a\0b", 3)}},
       {},
       "headers"},
      {"name with a colon", Url("h", 80, "/", false), "GET", {{"X:Y", "1"}}, {}, "headers"},
      {"name with a blank", Url("h", 80, "/", false), "GET", {{"X Y", "1"}}, {}, "headers"},
      {"empty name", Url("h", 80, "/", false), "GET", {{"", "1"}}, {}, "headers"},
      {"target with CR LF", Url("h", 80, "/a\r\nX: 1", false), "GET", {}, {}, "url"},
      {"target with a blank", Url("h", 80, "/a b", false), "GET", {}, {}, "url"},
      {"target longer than 2047 bytes",
       Url("h", 80, long_target.c_str(), false),
       "GET",
       {},
       {},
       "url"},
      {"host with CR LF", Url("h\r\nX: 1", 80, "/", false), "GET", {}, {}, "url"},
      {"host with a slash", Url("h/x", 80, "/", false), "GET", {}, {}, "url"},
      {"host that is no IPv6 literal", Url("a:b", 80, "/", false), "GET", {}, {}, "url"},
      {"method with a blank", Url("h", 80, "/", false), "GET /x", {}, {}, "method"},
  };
  for (const Case& c : cases) {
    auto r = BuildHttpRequest(c.url, c.method, c.headers, c.body);
    EXPECT_EQ(r.ok() ? *r : r.error().message(), c.want) << c.what;
  }
  // Dropping the slash leaves exactly 2047 bytes, the longest target accepted; together with the
  // 2048-byte row this pins both sides of the limit.
  EXPECT_TRUE(
      BuildHttpRequest(Url("h", 80, long_target.substr(1).c_str(), false), "GET", {}, {}).ok());
}

// A socket that plays reads from a script, in virtual time.
class ScriptedSocket final : public platform::PhysicalSocket {
 public:
  // One scripted event: `after_ms` passes first, then the error is returned if one is set,
  // otherwise the bytes.
  struct Read {
    std::string bytes;    // what one read returns ("" = the peer closed)
    korvix::Error error;  // instead of bytes
    // Not compared with the caller's wait, so a read can be made to land exactly on the deadline.
    uint64_t after_ms = 0;
  };
  ScriptedSocket(VirtualClock& clock, std::deque<Read> reads)
      : clock_(clock), reads_(std::move(reads)) {}
  std::string sent;
  // While this holds an error, sends fail and leave `sent` untouched, so `sent` shows only what
  // really went out.
  korvix::Error send_error;

  platform::AddressFamily family() const override { return platform::AddressFamily::kIPv4; }
  // Binding and connecting succeed without effect, since the tests hand this socket over as if it
  // were already connected.
  korvix::Error SetOutgoingInterface(uint32_t) override { return {}; }
  korvix::Error BindSource(const platform::IpAddress&) override { return {}; }
  korvix::Error Connect(const platform::IpEndpoint&, std::chrono::milliseconds) override {
    return {};
  }
  // Takes the data whole or fails whole, and moves no time.
  korvix::Error SendAll(std::string_view data, std::chrono::milliseconds) override {
    if (!send_error.ok()) return send_error;
    sent.append(data);
    return {};
  }
  korvix::Result<size_t> ReceiveSome(char* buffer, size_t size,
                                     std::chrono::milliseconds budget) override {
    // An exhausted script means a silent peer, not a closed one: the whole wait passes on the
    // virtual clock and a timeout is returned. A close has to be scripted as a read with empty
    // bytes.
    if (reads_.empty()) {
      clock_.Advance(static_cast<uint64_t>(budget.count()));
      return korvix::Error::New("receive: timed out", korvix::ErrorKind::kTimeout);
    }
    Read r = std::move(reads_.front());
    reads_.pop_front();
    // Time moves before the error check, so a scripted failure can also arrive late.
    clock_.Advance(r.after_ms);
    if (!r.error.ok()) return r.error;
    const size_t n = std::min(size, r.bytes.size());
    std::memcpy(buffer, r.bytes.data(), n);
    // What did not fit goes back to the front with no delay, so `after_ms` is charged once. A
    // 10000-byte entry read in chunks of 8192 gives 8192 bytes, then 1808.
    if (n < r.bytes.size()) reads_.push_front({r.bytes.substr(n), {}, 0});
    return n;
  }
  korvix::Result<platform::IpEndpoint> LocalEndpoint() const override {
    return platform::IpEndpoint{};
  }

 private:
  // Borrowed: the fixture that owns the clock has to be declared before the socket.
  VirtualClock& clock_;
  std::deque<Read> reads_;
};

// Content-Length matches the five bytes of "hello", so the response is complete without the peer
// closing.
const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";

struct Exchange : FakePhysical {
  // An absolute time, fixed when the fixture is built; the base class, and with it the clock, is
  // constructed before this initializer runs. Repeated runs on one fixture share the same ten
  // seconds.
  uint64_t deadline = clock.NowMs() + 10'000;
  // The port follows the scheme, so the Host header is plain "svc" both ways.
  korvix::Result<HttpExchangeResponse> Run(ScriptedSocket& s, TlsSession* tls = nullptr,
                                           bool secure = false) {
    return HttpExchange(env, s, Url("svc", secure ? 443 : 80, "/v1/x", secure), "GET",
                        {{"Accept", "*/*"}}, std::nullopt, deadline, tls);
  }
};

TEST(HttpExchange, TimingAndTransportFailures) {
  using R = ScriptedSocket::Read;
  // Two of the five announced body bytes; a response that stops here is incomplete.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe";
  struct Case {
    const char* what;
    std::deque<R> reads;
    const char* want;
  };
  // The budget is 10000 ms. Three pieces at 3000 each end at 9000 and succeed. A head at 100
  // followed by silence ends as "timedOut", but a byte at 100 + 9900 = 10000 makes the last read
  // succeed with the time used up, and the unfinished response is then reported as truncated. A
  // peer that closes early gives a third text, "invalid HTTP response".
  const Case cases[] = {
      {"complete", {{kOk, {}, 5}}, "200 hello"},
      {"slow pieces within the budget",
       {{"HTTP/1.1 200 OK\r\n", {}, 3000},
        {"Content-Length: 5\r\n\r\nhel", {}, 3000},
        {"lo", {}, 3000}},
       "200 hello"},
      {"nothing arrives: the wait times out", {}, "timedOut"},
      {"the rest arrives too late", {{head, {}, 100}}, "timedOut"},
      {"data still arriving at the deadline",
       {{head, {}, 100}, {"l", {}, 9900}},
       "truncated HTTP response"},
      {"receive fails", {{"", korvix::Error::System("receive", 104, "reset"), 0}}, "recv"},
      {"the wait itself fails",
       {{"", korvix::Error::WithCause("poll: x", platform::SocketWaitFailed()), 0}},
       "recv"},
      {"early close", {{head, {}, 0}, {"", {}, 0}}, "invalid HTTP response"},
  };
  for (const Case& c : cases) {
    // A new fixture for each row, because the clock and the deadline carry over between runs.
    Exchange f;
    ScriptedSocket s(f.clock, c.reads);
    auto r = f.Run(s);
    const std::string got =
        r.ok() ? std::to_string(r->status) + " " + r->body : r.error().message();
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(HttpExchange, FailsBeforeSendingWhenTheRequestIsBadOrTheTimeIsGone) {
  Exchange f;
  ScriptedSocket s(f.clock, {{kOk, {}, 0}});
  auto bad = HttpExchange(f.env, s, Url("svc", 80, "/", false), "GET", {{"X", "1\r\n2"}},
                          std::nullopt, f.deadline);
  EXPECT_EQ(bad.error().message(), "headers");
  // Lands exactly on the deadline, which already counts as passed.
  f.clock.Advance(10'000);
  EXPECT_EQ(f.Run(s).error().message(), "timedOut");
  // Covers both failures above: neither the bad header nor the expired deadline let a byte out.
  EXPECT_TRUE(s.sent.empty());

  Exchange g;
  ScriptedSocket t(g.clock, {{kOk, {}, 0}});
  // The URL is secure but no session is given.
  EXPECT_EQ(g.Run(t, nullptr, true).error().message(), "tls");
  t.send_error = korvix::Error::System("send", 32, "broken pipe");
  EXPECT_EQ(g.Run(t).error().message(), "send");
  // The scripted send moves no time, so it is the error's timeout kind, not the clock, that turns
  // "send" into "timedOut".
  t.send_error = korvix::Error::New("send: timed out", korvix::ErrorKind::kTimeout);
  EXPECT_EQ(g.Run(t).error().message(), "timedOut");
}

// A session without cryptography: records are the plaintext itself, and "\x15" is the close.
class ClearTls final : public TlsSession {
 public:
  // Set by the test before the run; stands for response bytes that arrived together with the end
  // of the handshake.
  std::string leftover;
  std::string sent;
  korvix::Error Handshake(platform::PhysicalSocket&, const std::string& host, uint64_t,
                          std::string& out) override {
    host_ = host;
    out = leftover;
    return {};
  }
  // The plaintext is recorded and also passed to the socket. The fixed second stands in for the
  // deadline, which is ignored here.
  korvix::Error Send(platform::PhysicalSocket& s, std::string_view plain, uint64_t) override {
    sent.append(plain);
    return s.SendAll(plain, std::chrono::milliseconds(1000));
  }
  // Consumes `raw` completely on each call. "ab\x15cd" adds "ab" to `plain`, sets `closed` and
  // drops "cd". Without the close byte `closed` is left as it was, never reset to false.
  korvix::Error Decrypt(std::string& raw, std::string& plain, bool& closed) override {
    if (const size_t end = raw.find('\x15'); end != std::string::npos) {
      closed = true;
      raw.resize(end);
    }
    plain += raw;
    raw.clear();
    return {};
  }
  std::string host_;
};

TEST(HttpExchange, SecureExchangesStartWithTheHandshakeLeftoverAndShareThePlainCaps) {
  Exchange f;
  ClearTls tls;
  // The response starts in the leftover and ends in the socket's "llo". Unless the leftover is
  // processed ahead of the first receive, the head and "he" are lost.
  tls.leftover = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhe";
  ScriptedSocket s(f.clock, {{"llo", {}, 0}});
  auto r = f.Run(s, &tls, true);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "hello");
  EXPECT_EQ(tls.host_, "svc");
  // rfind from position 0 tests for a prefix.
  EXPECT_EQ(tls.sent.rfind("GET /v1/x HTTP/1.1\r\nHost: svc\r\n", 0), 0u);

  // A 2 MiB body behind its header block fits over TLS exactly as it does in the clear.
  const std::string body(kMaxHttpBody, 'b');
  // The header block is 44 bytes, so the whole is 2097196 bytes, below kMaxRawResponse (2162688).
  const std::string whole =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (bool secure : {false, true}) {
    Exchange g;
    // Its leftover is empty, so the response comes entirely through the socket, in many reads.
    ClearTls clear;
    ScriptedSocket big(g.clock, {{whole, {}, 0}});
    auto ok = g.Run(big, &clear, secure);
    ASSERT_TRUE(ok.ok()) << secure << " " << ok.error().message();
    EXPECT_EQ(ok->body.size(), body.size());
  }
}

// A loopback server that reads one request and then plays its script.
class ScriptedServer {
 public:
  struct Step {
    std::string bytes;
    uint64_t advance_ms = 0;  // moves the client's virtual clock before writing
  };
  // The thread starts last, once the listener is in place, and captures `this`, so the object must
  // stay where it was built.
  ScriptedServer(VirtualClock& clock, std::vector<Step> steps, bool close_at_end) : clock_(clock) {
    auto l = korvix::platform::ListenLoopback();
    EXPECT_TRUE(l.ok());
    listener_ = std::move(l.value());
    thread_ = std::thread([this, steps = std::move(steps), close_at_end] {
      auto conn = listener_->Accept();
      if (!conn.ok()) return;
      auto& c = **conn;
      // Real time, unlike the client's deadline: it bounds the connection even while the virtual
      // clock stands still.
      c.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(20));
      char buf[4096];
      while (request_.find("\r\n\r\n") == std::string::npos) {
        auto n = c.Read(buf, sizeof buf);
        if (!n.ok() || *n == 0) return;
        request_.append(buf, *n);
      }
      // A failed write ends the script quietly, as when the client stops early over the receive
      // cap.
      for (const Step& s : steps) {
        clock_.Advance(s.advance_ms);
        if (!c.WriteAll(s.bytes).ok()) return;
      }
      // Returning drops the connection, which is how the client gets to see an early close or the
      // end of a body without a length.
      if (close_at_end) return;
      while (true) {  // until the client is done
        auto n = c.Read(buf, sizeof buf);
        if (!n.ok() || *n == 0) return;
      }
    });
  }
  // Closing comes before joining because the thread may still sit in Accept if no client
  // connected. The join is required: destroying a joinable std::thread terminates the program.
  ~ScriptedServer() {
    listener_->Close();
    thread_.join();
  }
  uint16_t port() const { return listener_->Port(); }
  // Joining first means `request_` is read only after the server thread has finished writing it.
  // The client's socket must be closed by then, or the thread may still be waiting for it.
  std::string request() {
    thread_.join();
    // A joined thread cannot be joined again, so an empty one takes its place for the destructor
    // or a further call.
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  VirtualClock& clock_;
  std::unique_ptr<korvix::platform::TcpListener> listener_;
  std::thread thread_;
  std::string request_;
};

// Real system sockets combined with fake tables, routes and clock: bytes travel through the
// kernel, while the exchange's deadline moves only by the server's steps.
struct Loopback {
  FakePhysical fakes;
  PhysicalEnv env;
  Loopback() {
    env.tables = &fakes.tables;
    env.routes = &fakes.net;
    env.sockets = &platform::SystemPhysicalSockets();
    env.clock = &fakes.clock;
  }
  // The socket is local, so it is gone when this returns; that ends the server's final read loop
  // and lets request() join.
  korvix::Result<HttpExchangeResponse> Fetch(ScriptedServer& server, uint64_t budget_ms = 30'000) {
    const uint64_t deadline = fakes.clock.NowMs() + budget_ms;
    auto s = env.sockets->Open(platform::AddressFamily::kIPv4, platform::SocketType::kStream);
    if (!s.ok()) return s.error();
    platform::IpEndpoint peer{platform::IpAddress::V4(127, 0, 0, 1), server.port()};
    if (korvix::Error e = (*s)->Connect(peer, std::chrono::seconds(5)); !e.ok()) return e;
    // The fragment "#f" must not reach the server, and the listener's port is expected in the Host
    // header.
    return HttpExchange(env, **s, Url("127.0.0.1", server.port(), "/r?q=1#f", false), "POST",
                        {{"Content-Type", "text/plain"}}, std::string("ping"), deadline);
  }
};

TEST(HttpExchangeLoopback, ReadsResponsesWhateverTheirPieces) {
  using Steps = std::vector<ScriptedServer::Step>;
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n";
  struct Case {
    const char* what;
    Steps steps;
    bool close_at_end;
    const char* want;
  };
  Steps split;
  // Going through std::string leaves out the array's terminating NUL, which would otherwise be
  // sent as an extra byte.
  for (char c : std::string(kOk)) split.push_back({std::string(1, c)});
  Steps chunked_split;
  // The 71 bytes become fourteen pieces of five and a last lone LF. The cuts part "2;x=y" from its
  // CRLF and split CRLF pairs, and the response is not complete before that final byte. TCP may
  // still merge neighbouring writes.
  for (size_t i = 0; i < chunked.size(); i += 5) chunked_split.push_back({chunked.substr(i, 5)});
  // 100 and 103 are skipped as interim, whereas 101 is refused. In the last row the clock jumps
  // 40000 ms against a budget of 30000 before "cd" is written, so only four of ten bytes are there
  // when time is up.
  const Case cases[] = {
      {"one write", {{kOk}}, false, "200 hello"},
      {"a write per byte", split, false, "200 hello"},
      {"interim responses first",
       {{"HTTP/1.1 100 Continue\r\n\r\n"}, {"HTTP/1.1 103 Early\r\nLink: x\r\n\r\n"}, {kOk}},
       false,
       "200 hello"},
      {"chunked in pieces", chunked_split, false, "200 abcde"},
      {"body until close", {{"HTTP/1.1 500 Oops\r\n\r\nall of it"}}, true, "500 all of it"},
      {"early close",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"}},
       true,
       "invalid HTTP response"},
      {"switching protocols", {{"HTTP/1.1 101 Switching\r\n\r\n"}}, false, "invalid HTTP response"},
      {"deadline between pieces",
       {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nab"}, {"cd", 40'000}},
       false,
       "truncated HTTP response"},
  };
  for (const Case& c : cases) {
    Loopback f;
    // Declared after the fixture so that it is destroyed first: its thread is joined while the
    // clock it advances still exists.
    ScriptedServer server(f.fakes.clock, c.steps, c.close_at_end);
    auto r = f.Fetch(server);
    const std::string got =
        r.ok() ? std::to_string(r->status) + " " + r->body : r.error().message();
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(HttpExchangeLoopback, SendsTheBuiltRequestAndKeepsTheHeaders) {
  Loopback f;
  ScriptedServer server(f.fakes.clock,
                        {{"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Type: "
                          "application/json\r\nContent-Length: 2\r\n\r\n{}"}},
                        false);
  auto r = f.Fetch(server);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->content_type, "application/json");
  // Header names are looked up in lower case, and repeated fields are joined by LF in order of
  // arrival.
  EXPECT_EQ(r->headers.at("set-cookie"), "a=1\nb=2");
  const std::string port = std::to_string(server.port());
  // The fragment is gone, the port is named because it is not 80, and "ping" gives Content-Length
  // 4.
  EXPECT_EQ(server.request(), "POST /r?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                  "\r\nConnection: close\r\nContent-Type: "
                                  "text/plain\r\nContent-Length: 4\r\n\r\nping");
}

TEST(HttpExchangeLoopback, EnforcesTheReceiveCap) {
  // The largest header block and the largest body together exceed what is kept.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\nX-Pad: ";
  // Pads the head to 65536 bytes. With the four bytes of CR LF CR LF and the 2097152-byte body
  // that makes 2162692, just four more than kMaxRawResponse.
  head.append(0x10000 - head.size(), 'p');
  const std::string body(kMaxHttpBody, 'b');
  Loopback f;
  ScriptedServer server(f.fakes.clock, {{head + "\r\n\r\n"}, {body}}, false);
  EXPECT_EQ(f.Fetch(server).error().message(), "responseTooLarge");

  Loopback g;
  // Same body behind a 44-byte header block: well under the cap, and complete by its length while
  // the server keeps the connection open.
  ScriptedServer fits(g.fakes.clock,
                      {{"HTTP/1.1 200 OK\r\nContent-Length: 2097152\r\n\r\n"}, {body}}, false);
  auto r = g.Fetch(fits);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body.size(), kMaxHttpBody);
}

TEST(ReceiveSome, AWaitOfZeroTimesOutAtOnce) {
  Exchange f;
  ScriptedSocket s(f.clock, {{kOk, {}, 0}});
  std::string buffer;
  // The scripted read must not be used up here, since the next call still needs it.
  EXPECT_EQ(ReceiveSome(s, buffer, 0, 100).message(), "timedOut");
  // The scripted response is 69 bytes against a cap of 20. The chunk that would exceed the cap is
  // not appended, hence the empty buffer.
  EXPECT_EQ(ReceiveSome(s, buffer, 10, 20).message(), "responseTooLarge");
  EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace korvix_engine::network
