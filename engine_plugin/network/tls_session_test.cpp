// The TLS client session against a local server that each case starts, through the whole
// https exchange: certificates of a test authority, versions, post-handshake messages, the
// end of the connection, record and segment boundaries, and the plaintext cap.
#include "engine_plugin/network/tls_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "engine_plugin/network/tls_test_server.h"

namespace korvix_engine::network {
namespace {

using testing::MakeAuthority;
using testing::MakeServerCert;
using testing::ServerPlan;
using testing::TestCert;
using testing::TlsTestServer;

// Deadlines are counted on the steady clock, so a change of the system's wall time during a test
// neither shortens nor extends them. Tests read this same object to compute the deadline that they
// pass to HttpExchange, since a deadline means something only on the clock that `env` carries.
class SteadyTicks final : public TickClock {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
};

// Made on first use and never deleted, so the reference stays valid to the end of the process. The
// cases share this one authority, and its PEM is what Fetch trusts by default.
const TestCert& Authority() {
  static const TestCert* ca = new TestCert(MakeAuthority("Korvix Test Authority"));
  return *ca;
}

// With `with_length` false the header block gives no body size, so only the end of the connection
// can mark where the body stops. The rows on close alerts and bare closes depend on that
// difference.
std::string Response(const std::string& body, bool with_length = true) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n";
  if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

struct Outcome {
  Result<HttpExchangeResponse> response;
  std::string sni;
};

// Runs one exchange against a fresh server and returns both sides' view of it. The server listens
// as soon as it is constructed, so the connect needs no wait for its thread. `plan` is copied, but
// `plan.cert` is only a pointer: the caller's certificate must outlive the call.
Outcome Fetch(ServerPlan plan, const std::string& host, std::string trusted = Authority().pem) {
  SteadyTicks clock;
  PhysicalEnv env;
  env.sockets = &platform::SystemPhysicalSockets();
  env.clock = &clock;
  env.extra_trust_anchors_pem = std::move(trusted);
  TlsTestServer server(std::move(plan));
  auto socket = env.sockets->Open(platform::AddressFamily::kIPv4, platform::SocketType::kStream);
  EXPECT_TRUE(socket.ok());
  const platform::IpEndpoint peer{*platform::IpAddress::Parse("127.0.0.1"), server.port()};
  EXPECT_TRUE((*socket)->Connect(peer, std::chrono::seconds(5)).ok());
  TlsClientSession tls(env);
  UrlParts url{true, host, server.port(), "/"};
  auto r = HttpExchange(env, **socket, url, "GET", {}, std::nullopt, clock.NowMs() + 10000, &tls);
  // Closes the client's end before Finish joins the server thread. The server keeps reading until
  // the peer closes or two seconds pass in silence, so with the socket still open the join would
  // wait that time out.
  socket->reset();
  return {std::move(r), server.Finish()};
}

TEST(TlsConformance, GoodCertificatesVersionsAndServerNames) {
  const TestCert good = MakeServerCert(&Authority(), "localhost", "127.0.0.1");
  struct Case {
    const char* what;
    int version;
    const char* host;
    const char* sni;
  };
  const Case cases[] = {
      {"TLS 1.3", TLS1_3_VERSION, "localhost", "localhost"},
      {"TLS 1.2", TLS1_2_VERSION, "localhost", "localhost"},
      {"trailing dot", TLS1_3_VERSION, "localhost.", "localhost"},
      {"address literal, no server name", TLS1_3_VERSION, "127.0.0.1", ""},
  };
  for (const Case& c : cases) {
    ServerPlan plan;
    plan.cert = &good;
    // Pins both bounds to one version, so a successful handshake proves that very version rather
    // than a fallback to the other.
    plan.min_version = plan.max_version = c.version;
    plan.response = Response("hello");
    Outcome o = Fetch(plan, c.host);
    ASSERT_TRUE(o.response.ok()) << c.what << ": " << o.response.error().message();
    EXPECT_EQ(o.response->status, 200) << c.what;
    EXPECT_EQ(o.response->body, "hello") << c.what;
    EXPECT_EQ(o.sni, c.sni) << c.what;
  }
}

// Certificate checks are the system's (or OpenSSL's) own: each refusal is "tls".
TEST(TlsConformance, RefusedCertificatesAndOldVersions) {
  // Valid from thirty days ago until one day ago; name, address and issuer are all acceptable,
  // which leaves the dates as the only ground for refusal.
  const TestCert expired = MakeServerCert(&Authority(), "localhost", "127.0.0.1", -30, -1);
  const TestCert other_name = MakeServerCert(&Authority(), "other.example", "");
  const TestCert other_ca = MakeAuthority("Unknown Authority");
  // Issued by an authority whose PEM is never handed to Fetch, so the chain ends at an anchor the
  // client does not know.
  const TestCert unknown = MakeServerCert(&other_ca, "localhost", "127.0.0.1");
  const TestCert self_signed = MakeServerCert(nullptr, "localhost", "127.0.0.1");
  const TestCert good = MakeServerCert(&Authority(), "localhost", "");
  struct Case {
    const char* what;
    const TestCert* cert;
    const char* host;
    int max_version;
  };
  const Case cases[] = {
      {"expired", &expired, "localhost", TLS1_3_VERSION},
      {"wrong name", &other_name, "localhost", TLS1_3_VERSION},
      {"unknown authority", &unknown, "localhost", TLS1_3_VERSION},
      {"self-signed", &self_signed, "localhost", TLS1_3_VERSION},
      {"address not in the certificate", &good, "127.0.0.1", TLS1_3_VERSION},
      {"TLS 1.1 only", &good, "localhost", TLS1_1_VERSION},
  };
  for (const Case& c : cases) {
    ServerPlan plan;
    plan.cert = c.cert;
    // The plan's default minimum is TLS 1.2, which would leave the TLS 1.1 row with an empty
    // version range and the server unable to negotiate at all. Lowered, the server does offer 1.1
    // and the refusal is the client's.
    plan.min_version = TLS1_VERSION;
    plan.max_version = c.max_version;
    plan.response = Response("secret");
    Outcome o = Fetch(plan, c.host);
    ASSERT_FALSE(o.response.ok()) << c.what;
    // Every refusal reads "tls", so the message can't tell which check fired. A new row should
    // differ from a working set-up in one respect only.
    EXPECT_EQ(o.response.error().message(), "tls") << c.what;
  }
}

TEST(TlsConformance, WhatHappensAfterTheHandshake) {
  const TestCert good = MakeServerCert(&Authority(), "localhost", "127.0.0.1");
  // 0x200001 is one byte more than kMaxTlsPlaintext, so the body alone passes the cap even before
  // the header text is counted.
  const std::string big(0x200001, 'x');
  struct Case {
    const char* what;
    std::function<void(ServerPlan&)> plan;
    const char* error;  // nullptr: the body "payload"
  };
  const Case cases[] = {
      {"session ticket before the response", [](ServerPlan& p) { p.ticket_before_response = true; },
       nullptr},
      {"renegotiation request under TLS 1.2",
       [](ServerPlan& p) {
         // TLS 1.3 has no renegotiation; with the default minimum of 1.2 this fixes the session at
         // exactly 1.2.
         p.max_version = TLS1_2_VERSION;
         p.renegotiate_before_response = true;
       },
       "tls"},
      {"one-byte records and seven-byte segments",
       [](ServerPlan& p) {
         // A TLS 1.3 record with one byte of content takes 23 bytes: 5 of header, 1 of content, 1
         // of type and 16 of tag. Sent at most seven at a time it leaves as 7, 7, 7 and 2, so the
         // client has to assemble records from fragments.
         p.record_size = 1;
         p.tcp_piece = 7;
       },
       nullptr},
      {"body to the close alert", [](ServerPlan& p) { p.response = Response("payload", false); },
       nullptr},
      {"body to a bare close",
       [](ServerPlan& p) {
         // With neither a length nor a close alert, a complete body looks the same as one cut
         // short, so the exchange must report truncation. The row before has the alert, and the
         // row after has Content-Length; either one is enough to accept the body.
         p.response = Response("payload", false);
         p.close_alert = false;
       },
       "truncated HTTP response"},
      {"framed body, bare close", [](ServerPlan& p) { p.close_alert = false; }, nullptr},
      {"plaintext over the cap", [&big](ServerPlan& p) { p.response = Response(big, false); },
       "responseTooLarge"},
      {"peer closes in the handshake", [](ServerPlan& p) { p.close_after_client_hello = true; },
       "tls"},
  };
  for (const Case& c : cases) {
    ServerPlan plan;
    plan.cert = &good;
    plan.response = Response("payload");
    // Runs after the certificate and the default response are set, so that a row can replace the
    // response as well as adjust the flags.
    c.plan(plan);
    Outcome o = Fetch(plan, "localhost");
    if (c.error) {
      ASSERT_FALSE(o.response.ok()) << c.what;
      EXPECT_EQ(o.response.error().message(), c.error) << c.what;
    } else {
      ASSERT_TRUE(o.response.ok()) << c.what << ": " << o.response.error().message();
      EXPECT_EQ(o.response->body, "payload") << c.what;
    }
  }
}

TEST(TlsConformance, ARequestLongerThanOneRecordLeavesInOrder) {
  const TestCert good = MakeServerCert(&Authority(), "localhost", "127.0.0.1");
  ServerPlan plan;
  plan.cert = &good;
  plan.response = Response("ok");
  SteadyTicks clock;
  PhysicalEnv env;
  env.sockets = &platform::SystemPhysicalSockets();
  env.clock = &clock;
  env.extra_trust_anchors_pem = Authority().pem;
  TlsTestServer server(plan);
  auto socket = env.sockets->Open(platform::AddressFamily::kIPv4, platform::SocketType::kStream);
  ASSERT_TRUE(socket.ok());
  ASSERT_TRUE((*socket)
                  ->Connect({*platform::IpAddress::Parse("127.0.0.1"), server.port()},
                            std::chrono::seconds(5))
                  .ok());
  TlsClientSession tls(env);
  // A TLS record holds at most 16384 bytes of plaintext, so 40000 bytes need at least three. The
  // server answers only once it has decrypted the blank line that ends the headers, and a record
  // out of order would fail its integrity check first.
  const std::string header_value(40000, 'h');  // several records of request text
  auto r = HttpExchange(env, **socket, UrlParts{true, "localhost", server.port(), "/"}, "GET",
                        {{"X-Long", header_value}}, std::nullopt, clock.NowMs() + 10000, &tls);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->body, "ok");
}

}  // namespace
}  // namespace korvix_engine::network
