// "directNetworkHttp" for a 1 MiB https body over loopback, through the channel's own path
// (tunnel verdict, request policy, resolver, bound connect, TLS session, parser, reply map),
// against a bare OpenSSL fetch of the same URL. Prints the ratio of the two.
//
// The loopback adapter is shown to the stack as the one physical adapter with a default
// route, so that the bound connect, its route check and its binding all run for real.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bench/common/ratio_reporter.h"
#include "engine_plugin/dispatch/dispatch.h"
#include "engine_plugin/library/process_operations.h"
#include "engine_plugin/network/physical_test_env.h"
#include "engine_plugin/network/tls_test_server.h"
#include "korvix/platform/route_table.h"

namespace {

using namespace korvix_engine;
using namespace korvix_engine::network;
namespace platform = korvix::platform;

constexpr size_t kBody = 1 << 20;

// One authority for the whole process: it signs the server's certificate and both clients trust
// it. A second one made elsewhere would not match, and the handshakes would fail.
const testing::TestCert& Authority() {
  static const auto* ca = new testing::TestCert(testing::MakeAuthority("Korvix Bench Authority"));
  return *ca;
}

// Serves the same 1 MiB response over TLS 1.3 to each connection in turn.
class HttpsServer {
 public:
  // Everything that Serve() reads is set before the thread starts. The socket is bound to port 0,
  // so the kernel picks a free port and getsockname reads it back. Once listen has run, early
  // clients wait in the backlog.
  HttpsServer() : cert_(testing::MakeServerCert(&Authority(), "localhost", "127.0.0.1")) {
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(kBody) + "\r\n\r\n" + std::string(kBody, 'b');
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    SSL_CTX_use_certificate(ctx_, cert_.cert.get());
    SSL_CTX_use_PrivateKey(ctx_, cert_.key.get());
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
    // The detached thread keeps using this object, so the object must never be destroyed; Server()
    // sees to that by not deleting it.
    thread_.detach();  // serves until the program ends
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    for (;;) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      // A failed handshake skips the reply only: the session and the descriptor are still
      // released, and the next client is served.
      if (SSL_accept(ssl) == 1) {
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          request.append(buf, static_cast<size_t>(n));
        }
        // On a blocking socket, without partial writes enabled, a successful SSL_write has taken
        // the whole response.
        SSL_write(ssl, response_.data(), static_cast<int>(response_.size()));
        // Sends the close_notify alert, which ends the bare client's read loop.
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      // SSL_set_fd leaves the descriptor with the caller, so SSL_free doesn't close it.
      close(c);
    }
  }
  testing::TestCert cert_;
  std::string response_;
  SSL_CTX* ctx_ = nullptr;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

HttpsServer& Server() {
  static auto* server = new HttpsServer();
  return *server;
}

// The loopback adapter as the only physical adapter, with a default route and its address.
struct LoopbackAsPhysical {
  platform::fake::FakePhysicalNetwork net;
  // Declared after net because it is built from it; members are constructed in this order.
  testing::FakeTables tables{net};
  // Changes the process's own environment, which then points into this object, so it must outlive
  // every request. Only the tables, the routes and the extra trust anchors are replaced; the clock
  // and the sockets stay as they were. Index 1 is used if the system's table names no loopback
  // adapter.
  LoopbackAsPhysical() {
    uint32_t lo = 1;
    if (auto adapters = platform::SystemRouteTable().Adapters(); adapters.ok()) {
      for (const platform::Adapter& a : *adapters) {
        if (a.if_type == platform::kIfTypeLoopback) lo = a.index;
      }
    }
    net.AddAdapter(lo, "bench0", "Loopback shown as Ethernet");
    net.AddAddress(lo, "127.0.0.1/8");
    net.AddRoute("0.0.0.0/0", "", lo, 10);
    PhysicalEnv& env = SystemPhysicalEnv();
    env.tables = &tables;
    env.routes = &net;
    env.extra_trust_anchors_pem = Authority().pem;
  }
};

class CapturedResult final : public korvix::toolkit::MethodResult {
 public:
  size_t body = 0;
  bool ok = false;

 protected:
  void SuccessInternal(const korvix::toolkit::EncodableValue* v) override {
    using korvix::toolkit::EncodableMap;
    using korvix::toolkit::EncodableValue;
    const auto& m = v->Get<EncodableMap>();
    body = m.at(EncodableValue("bodyBytes")).Get<korvix::toolkit::ByteList>().size();
    // Set last, after the body has been found and measured.
    ok = true;
  }
  // Leaves ok false, by which the benchmark notices the failure; the message itself goes to
  // stderr.
  void ErrorInternal(const std::string&, const std::string& m,
                     const korvix::toolkit::EncodableValue*) override {
    std::fprintf(stderr, "directNetworkHttp failed: %s\n", m.c_str());
  }
  void NotImplementedInternal() override {}
};

// The process's operations, with a verdict that a tunnel may be up.
class TunnelUp final : public PluginOperations {
 public:
  // The target of the one call that is passed on, PhysicalHttpRequest. The other operations do
  // nothing or return fixed answers, so the benchmark starts no engine and changes no proxy
  // setting.
  std::shared_ptr<PluginOperations> real = ProcessOperations();
  korvix::Error EnsureEngineRunning() override { return Unavailable(); }
  korvix::Error RetireEngineForStop() override { return Unavailable(); }
  korvix::Result<EngineIpcResponse> SendEngineCommand(const EngineCommandRequest&) override {
    return Unavailable();
  }
  void BeginEngineTransition() override {}
  void NoteEngineStateChange() override {}
  void EndEngineTransition() override {}
  // A fixed verdict, so each iteration takes the same path whatever the state of the machine.
  TunnelVerdictLabel GetTunnelStateCached() override { return {true, "A5"}; }
  void RunNetworkRecovery(korvix::toolkit::MethodResult&) override {}
  korvix::Result<ConflictReport> InspectNetworkConflict() override { return Unavailable(); }
  korvix::Result<UserProxyInfo> InspectUserProxy() override { return Unavailable(); }
  korvix::Result<std::string> ClearUserProxy(const std::string&) override { return Unavailable(); }
  korvix::Result<PhysicalHttpResponse> PhysicalHttpRequest(
      const PhysicalHttpRequestArgs& r) override {
    // The network work of the measured path runs here, on the real implementation.
    return real->PhysicalHttpRequest(r);
  }
  korvix::Result<int32_t> ProtectedTcpConnect(const std::string&, int32_t, int32_t, bool) override {
    return Unavailable();
  }
  static korvix::Error Unavailable() { return korvix::Error::New("unavailable"); }
  void WriteDebuggerLine(const std::string&) override {}
};

std::string Url() { return "https://127.0.0.1:" + std::to_string(Server().port()) + "/blob"; }

void BM_DirectNetworkHttps1MiB(benchmark::State& state) {
  // The library may call this function several times to find an iteration count. The static makes
  // the view once, and it is never freed because the environment keeps pointers into it.
  static LoopbackAsPhysical* view = new LoopbackAsPhysical();
  (void)view;
  TunnelUp ops;
  const std::string url = Url();
  for (auto _ : state) {
    // A fresh result for each job, so that an earlier success can't hide a failure. The benchmark
    // keeps its own reference, since the job is moved away, and reads it right after the call: the
    // reply must have arrived by the time RunDirectNetworkHttp returns.
    auto result = std::make_shared<CapturedResult>();
    DirectHttpJob job;
    job.result = result;
    job.url = url;
    job.method = "GET";
    job.headers = {{"Accept", "*/*"}};
    job.timeoutMs = 10000;
    RunDirectNetworkHttp(ops, std::move(job));
    if (!result->ok || result->body != kBody) {
      state.SkipWithError("directNetworkHttp failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_DirectNetworkHttps1MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: OpenSSL on a blocking socket, the same checks, everything read to the alert.
void BM_BareTlsFetch1MiB(benchmark::State& state) {
  const uint16_t port = Server().port();
  // The context is set up once, before the loop, so loading the trust stores isn't part of a
  // fetch's time.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // The server accepts nothing below TLS 1.3, so 1.3 is what the two agree on.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);  // the system's store too, as the stack has it
  BIO* pem = BIO_new_mem_buf(Authority().pem.data(), static_cast<int>(Authority().pem.size()));
  X509* ca = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), ca);
  // The store took its own reference, so this one can go.
  X509_free(ca);
  BIO_free(pem);
  const std::string request = "GET /blob HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nAccept: */*\r\n\r\n";
  // One SSL_read returns data from at most one record, up to 16,384 bytes, so the body takes at
  // least 64 reads.
  char buf[16384];
  for (auto _ : state) {
    std::string response;
    response.reserve(kBody + 4096);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A new session object for each fetch, with no earlier session set on it, so each pays for a
    // full handshake.
    SSL* ssl = SSL_new(ctx);
    // SSL_VERIFY_PEER checks the chain only. This ties the certificate to the address; without it,
    // one issued for another host would pass.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, fd);
    // Connect, handshake and request run in this order, and the first failure stops the rest.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        SSL_connect(ssl) != 1 ||
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) <= 0) {
      SSL_free(ssl);
      close(fd);
      state.SkipWithError("bare fetch failed");
      return;
    }
    for (;;) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      // The alert and an error both end the loop; the size check below tells them apart by what
      // arrived.
      if (n <= 0) break;
      response.append(buf, static_cast<size_t>(n));
    }
    SSL_free(ssl);
    close(fd);
    const size_t head = response.find("\r\n\r\n");
    if (head == std::string::npos || response.size() - head - 4 != kBody) {
      state.SkipWithError("short response");
      return;
    }
    benchmark::DoNotOptimize(response.data());
  }
  SSL_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_BareTlsFetch1MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  korvix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The suffix comes from UseRealTime(); without it here the names would not match.
  const double direct = reporter.time("BM_DirectNetworkHttps1MiB/real_time");
  const double bare = reporter.time("BM_BareTlsFetch1MiB/real_time");
  if (direct > 0 && bare > 0) {
    std::printf("ratio directNetworkHttp/bare TLS = %.2f (goal <= 1.50)\n", direct / bare);
  }
  benchmark::Shutdown();
  return 0;
}
