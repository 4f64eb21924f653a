// The Schannel client session against a TLS server that Python's ssl module runs natively
// beside Wine (no OpenSSL library exists for Windows builds here): the handshake, records
// both ways, and the end of the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "engine_plugin/network/tls_session.h"
#include "korvix/platform/child_process.h"

namespace korvix_engine::network {
namespace {

class SteadyTicks final : public TickClock {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
};

// Wine shows the Unix root as drive Z:; the native server wants the Unix form.
std::string NativePath(std::string path) {
  if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path.erase(0, 2);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

struct Served {
  std::unique_ptr<platform::ChildProcess> child;
  uint16_t port = 0;
};

// Starts the native server; no child when this is no Wine with Python beside it.
Served StartServer(const char* version, const char* mode) {
  static int counter = 0;
  const std::string work = KORVIX_BINARY_DIR "/tls-wine-" + std::to_string(++counter);
  std::remove((work + "/port").c_str());
  platform::ChildSpec spec;
  spec.program = "Z:\\usr\\bin\\python3";
  spec.args = {NativePath(KORVIX_SOURCE_DIR "/engine_plugin/network/testdata/tls_server.py"),
               NativePath(work), version, mode};
  spec.environment = {{"PATH", "/usr/bin:/bin"}};
  Served out;
  // Wine starts a native program but reports no Windows process for it: the server then runs
  // untracked and ends itself after its one connection (or 20 s without one).
  auto child = platform::SystemProcessLauncher().Launch(spec);
  // The server makes its certificates first; it names its port once it listens.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(work + "/port");
    int port = 0;
    if (in >> port && port > 0) {
      out.port = static_cast<uint16_t>(port);
      if (child.ok()) out.child = std::move(*child);
      return out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return out;
}

Result<HttpExchangeResponse> Fetch(uint16_t port) {
  SteadyTicks clock;
  PhysicalEnv env;
  env.sockets = &platform::SystemPhysicalSockets();
  env.clock = &clock;
  auto socket = env.sockets->Open(platform::AddressFamily::kIPv4, platform::SocketType::kStream);
  EXPECT_TRUE(socket.ok());
  EXPECT_TRUE(
      (*socket)
          ->Connect({*platform::IpAddress::Parse("127.0.0.1"), port}, std::chrono::seconds(5))
          .ok());
  TlsClientSession tls(env);
  return HttpExchange(env, **socket, UrlParts{true, "localhost", port, "/"}, "GET", {},
                      std::nullopt, clock.NowMs() + 15000, &tls);
}

TEST(SchannelConformance, Tls12AndTheEndOfTheConnection) {
  struct Case {
    const char* version;
    const char* mode;
    const char* error;  // nullptr: the body "hello"
  };
  const Case cases[] = {
      {"tls12", "framed", nullptr},
      {"tls12", "bare", "truncated HTTP response"},
  };
  for (const Case& c : cases) {
    Served server = StartServer(c.version, c.mode);
    if (server.port == 0) GTEST_SKIP() << "needs Wine with python3 and openssl beside it";
    auto r = Fetch(server.port);
    if (server.child) server.child->Wait(std::chrono::seconds(10));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.version << " " << c.mode;
      EXPECT_EQ(r.error().message(), c.error) << c.version << " " << c.mode;
    } else {
      ASSERT_TRUE(r.ok()) << c.version << " " << c.mode << ": " << r.error().message();
      EXPECT_EQ(r->body, "hello") << c.version << " " << c.mode;
    }
  }
}

TEST(SchannelConformance, BodyToTheCloseAlert) {
  GTEST_SKIP() << "Wine's Schannel reports the peer's close alert as an empty record, not as "
                  "the context's end, so a body delimited by the alert never ends here; the row "
                  "runs natively against OpenSSL";
}

TEST(SchannelConformance, Tls13AndItsSessionTickets) {
  GTEST_SKIP() << "Wine's Schannel offers no TLS 1.3, so the session tickets that follow a "
                  "TLS 1.3 handshake cannot reach it here; TLS 1.3 runs natively against OpenSSL";
}

TEST(SchannelConformance, RefusedCertificates) {
  GTEST_SKIP() << "Schannel under Wine does not validate certificates; expired, wrong-name, "
                  "unknown-authority and self-signed rows run natively against OpenSSL";
}

}  // namespace
}  // namespace korvix_engine::network
