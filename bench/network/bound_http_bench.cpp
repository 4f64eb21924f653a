// One bound HTTP exchange of a 1 MiB body over loopback (socket bound to the loopback adapter
// through the route check, request built, response read and parsed by the physical stack)
// against a bare socket fetch of the same URL. Prints the ratio of the two.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "bench/common/ratio_reporter.h"
#include "engine_plugin/network/bound_socket.h"
#include "engine_plugin/network/http_exchange.h"
#include "korvix/platform/tcp_listener.h"

namespace {

using namespace korvix_engine::network;
namespace platform = korvix::platform;

// 1,048,576 bytes: the length that the server announces and that both clients demand, so a cut-off
// reply fails the run.
constexpr size_t kBody = 1 << 20;

// Serves the same 1 MiB response to every connection, one connection at a time.
class BodyServer {
 public:
  // The response is complete and the listener open before the thread starts, because the thread
  // uses both without a lock. A client may connect as soon as the constructor returns.
  BodyServer() {
    listener_ = std::move(platform::ListenLoopback().value());
    response_ = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(kBody) + "\r\n\r\n" + std::string(kBody, 'b');
    thread_ = std::thread([this] {
      for (;;) {
        auto conn = listener_->Accept();
        if (!conn.ok()) {
          // A closed listener is the signal to end the thread; other accept errors are passed over
          // and the next connection is awaited.
          if (conn.error().kind() == korvix::ErrorKind::kClosed) return;
          continue;
        }
        std::string request;
        char buf[4096];
        // Reads to the blank line that ends the request head. The whole text is searched again
        // after each read, so a terminator split over two reads is still found.
        while (request.find("\r\n\r\n") == std::string::npos) {
          auto n = (*conn)->Read(buf, sizeof buf);
          if (!n.ok() || *n == 0) break;
          request.append(buf, *n);
        }
        (void)(*conn)->WriteAll(response_);
      }
    });
  }
  // Close() must come before join(): it makes Accept() return kClosed, and without that the thread
  // would never end.
  ~BodyServer() {
    listener_->Close();
    thread_.join();
  }
  uint16_t port() const { return listener_->Port(); }

 private:
  std::unique_ptr<platform::TcpListener> listener_;
  std::string response_;
  std::thread thread_;
};

// Started on first use and never deleted, so both benchmarks share one server for the life of the
// process.
BodyServer& Server() {
  static BodyServer* server = new BodyServer();
  return *server;
}

// Returns 0 when the table can't be read or has no loopback adapter.
uint32_t LoopbackIndex() {
  auto adapters = platform::SystemRouteTable().Adapters();
  if (!adapters.ok()) return 0;
  for (const platform::Adapter& a : *adapters) {
    if (a.if_type == platform::kIfTypeLoopback) return a.index;
  }
  return 0;
}

void BM_BoundExchange1MiB(benchmark::State& state) {
  PhysicalEnv& env = SystemPhysicalEnv();
  const uint32_t lo = LoopbackIndex();
  // Fetched before the loop, so that starting the server isn't timed.
  const uint16_t port = Server().port();
  const platform::IpAddress peer = platform::IpAddress::V4(127, 0, 0, 1);
  const UrlParts url{false, "127.0.0.1", port, "/blob"};
  for (auto _ : state) {
    // An absolute time on the environment's clock, taken before the connect: time spent connecting
    // comes out of the exchange's ten seconds.
    const uint64_t deadline = env.clock->NowMs() + 10000;
    auto socket = env.sockets->Open(platform::AddressFamily::kIPv4, platform::SocketType::kStream);
    // The order matters: the socket is used only once it is known to be open, and it is bound
    // before Connect, while the choice of adapter can still take effect.
    if (!socket.ok() || !BindSocketToPhysical(env, **socket, lo, peer) ||
        !(*socket)->Connect({peer, port}, std::chrono::seconds(5)).ok()) {
      state.SkipWithError("bound connect failed");
      return;
    }
    auto r = HttpExchange(env, **socket, url, "GET", {{"Accept", "*/*"}}, std::nullopt, deadline);
    if (!r.ok() || r->body.size() != kBody) {
      state.SkipWithError("exchange failed");
      return;
    }
    benchmark::DoNotOptimize(r->body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
// Real time, because much of the work is the server thread's and waiting for it uses no CPU time
// here. It also adds "/real_time" to the name that main looks up.
BENCHMARK(BM_BoundExchange1MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The baseline: an unbound socket, the same request, everything read until the server closes.
void BM_BareFetch1MiB(benchmark::State& state) {
  const uint16_t port = Server().port();
  const std::string request = "GET /blob HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nAccept: */*\r\n\r\n";
  char buf[8192];
  for (auto _ : state) {
    // Each fetch owns its response, sized for it in advance: the best a bare client can do.
    std::string response;
    // The spare 4096 bytes hold the response head, so no append has to reallocate.
    response.reserve(kBody + 4096);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A partial send counts as failure. MSG_NOSIGNAL turns a connection closed by the server into
    // an error instead of a SIGPIPE that would end the program.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
      close(fd);
      state.SkipWithError("bare fetch failed");
      return;
    }
    for (;;) {
      // Zero is the server's close and a negative value an error. Both end the loop; the length
      // check below tells a whole response from a broken one.
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      response.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // The head's text is 80 bytes long, so head is 80 and a whole response has 80 + 4 + 1,048,576
    // = 1,048,660 bytes.
    const size_t head = response.find("\r\n\r\n");
    if (head == std::string::npos || response.size() - head - 4 != kBody) {
      state.SkipWithError("short response");
      return;
    }
    benchmark::DoNotOptimize(response.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}
BENCHMARK(BM_BareFetch1MiB)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  korvix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double bound = reporter.time("BM_BoundExchange1MiB/real_time");
  const double bare = reporter.time("BM_BareFetch1MiB/real_time");
  // Needs both times, which also keeps the division from a zero baseline.
  if (bound > 0 && bare > 0) std::printf("ratio bound/bare = %.2f (goal <= 1.50)\n", bound / bare);
  benchmark::Shutdown();
  return 0;
}
