// The plug-in's cost of one "status" exchange (endpoint record, request line, loopback
// connection, reply decoding) against a bare loopback exchange of the same bytes with the same
// stand-in helper. A third run adds the system's peer check (the TCP owner table and the
// listener's image), which is the system's cost, not the client's, and is shown apart.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine_plugin/client/engine_client.h"
#include "engine_plugin/client/scripted_helper.h"
#include "engine_plugin/launch/launch.h"
#include "korvix/platform/loopback_tcp.h"

namespace {

using korvix_engine::EngineCommandRequest;
using korvix_engine::EngineIpcResponse;

// The closing newline is what ends a reply: the bare exchange reads until it sees one.
constexpr char kReply[] =
    "{\"diagnosticsAvailable\":true,\"ok\":true,\"state\":\"Idle\",\"coreVersion\":\"1.8.4\"}\n";

// The fixture of the three benchmarks: a scripted helper and a record file that holds its address.
// The reply is scripted before the address is written, so whoever finds the helper through the
// record gets an answer.
struct Lab {
  korvix_engine::testing::ScriptedHelper helper;
  std::string record;
  Lab() {
    helper.Script(korvix_engine::testing::ScriptedHelper::Action::kReply, kReply);
    // The process id in the name keeps two runs at the same time from overwriting or deleting each
    // other's record.
    record = (std::filesystem::temp_directory_path() /
              ("korvix-bench-" + std::to_string(::getpid()) + ".port"))
                 .string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a client can read it.
    std::ofstream(record) << helper.address();
  }
  ~Lab() { std::filesystem::remove(record); }
};

// Built on first use and shared from then on, so starting the helper is not part of a timed loop.
// The record is removed when the static is destroyed at program exit.
Lab& TheLab() {
  static Lab lab;
  return lab;
}

EngineCommandRequest Status() {
  EngineCommandRequest r;
  r.command = "status";
  return r;
}

void BM_BareLoopbackExchange(benchmark::State& state) {
  Lab& lab = TheLab();
  const std::string request = korvix_engine::BuildEngineRequestLine(Status());
  const std::string port = std::to_string(lab.helper.port());
  for (auto _ : state) {
    // Connecting is inside the loop on purpose, since the plug-in's exchange is compared with a
    // complete one; only the request line and the port text are prepared beforehand.
    auto conn = korvix::platform::ConnectLoopbackStream("127.0.0.1", port, std::chrono::seconds(35),
                                                        std::chrono::milliseconds(0));
    if (!conn.stream || !conn.stream->SendAll(request)) {
      state.SkipWithError("bare exchange failed");
      break;
    }
    std::string got;
    char buf[4096];
    // A reply may arrive in several pieces, so reading goes on until the newline; a closed
    // connection or an error ends it too.
    while (got.find('\n') == std::string::npos) {
      long n = conn.stream->Receive(buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_BareLoopbackExchange);

void BM_PluginStatusRoundTrip(benchmark::State& state) {
  Lab& lab = TheLab();
  // The second callback accepts whatever peer it is given, which leaves the cost of the system
  // check out of this run.
  korvix_engine::EngineClientDeps deps{[&lab] { return lab.record; },
                                       [](const auto&, const auto&, const auto&) { return true; }};
  for (auto _ : state) {
    korvix::Result<EngineIpcResponse> resp = korvix_engine::SendEngineCommand(deps, Status());
    // Two failures are told apart: no response at all, whose error text is reported, and a
    // response in which the engine itself says it is not ok.
    if (!resp.ok() || !resp->ok) {
      state.SkipWithError(resp.ok() ? "engine error" : resp.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(resp);
  }
}
BENCHMARK(BM_PluginStatusRoundTrip);

void BM_PluginStatusWithSystemPeerCheck(benchmark::State& state) {
  Lab& lab = TheLab();
  korvix_engine::EngineClientDeps deps{
      [&lab] { return lab.record; },
      [](const std::optional<korvix::platform::IpEndpoint>& local,
         const std::optional<korvix::platform::IpEndpoint>& peer,
         const korvix_engine::EndpointRecord& record) {
        // The stand-in is this very program: expect it as the helper.
        const korvix_engine::LaunchDeps& sys = korvix_engine::SystemLaunchDeps();
        korvix_engine::PeerCheckDeps check{sys.listeners, sys.images, sys.trust, sys.rules,
                                           std::nullopt};
        auto self = sys.host_executable();
        korvix_engine::VerifyEnginePeer(local, peer, record, self.ok() ? *self : std::string(),
                                        *self, check);
        return true;  // the cost is what is measured; a build tree need not be a trusted install
      }};
  for (auto _ : state) {
    korvix::Result<EngineIpcResponse> resp = korvix_engine::SendEngineCommand(deps, Status());
    if (!resp.ok()) {
      state.SkipWithError(resp.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(resp);
  }
}
BENCHMARK(BM_PluginStatusWithSystemPeerCheck)->Unit(benchmark::kMillisecond);

// Prints as the console reporter does and also keeps the real time of each run by name, so that
// main can form ratios. With repetitions the runs share a name and the last one stays.
class CapturingReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> real_ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The adjusted time is in the unit the benchmark was registered with. Milliseconds are
      // scaled to nanoseconds, so 0.5 becomes 500000, and other values are taken as nanoseconds
      // already; a benchmark registered in another unit needs its own factor here.
      real_ns[run.benchmark_name()] =
          run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark left out by a filter has no entry, and the lookup then yields 0. The tests for
  // values above zero skip its ratio and prevent a division by zero.
  const double bare = reporter.real_ns["BM_BareLoopbackExchange"];
  const double client = reporter.real_ns["BM_PluginStatusRoundTrip"];
  if (bare > 0 && client > 0) {
    std::printf("ratio plugin client / bare loopback exchange = %.2f (goal <= 3.00)\n",
                client / bare);
  }
  const double checked = reporter.real_ns["BM_PluginStatusWithSystemPeerCheck"];
  if (bare > 0 && checked > 0) {
    std::printf("with the system peer check: %.2f x the bare exchange\n", checked / bare);
  }
  benchmark::Shutdown();
  return 0;
}
