// The assembly as a start runs it, on one decoded tree, against the step-by-step pipeline
// that decodes and writes the whole configuration for every step (the baseline), with 0 and
// 200 user rules. The ratio of the two is printed at the end, and the cost per rule of each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine_helper/shell/assembly.h"

namespace {

using namespace korvix::helper_shell;

constexpr char kConverted[] =
    R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"node.example.net",)"
    R"("port":443,"users":[{"encryption":"none","id":"00000000-0000-4000-8000-000000000001"}]}]},)"
    R"("streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":"/ws"}}}]})";

std::vector<std::string> Rules(int n) {
  std::vector<std::string> rules;
  for (int i = 0; i < n; ++i)
    rules.push_back(R"({"type":"field","domain":["domain:site)" + std::to_string(i) +
                    R"(.example"],"outboundTag":"direct"})");
  return rules;
}

// One whole assembly as a start runs it.
void BM_AssembleOpts(benchmark::State& state) {
  AssemblerDeps deps;
  deps.convert = [](std::string_view) -> korvix::Result<std::string> {
    return std::string(kConverted);
  };
  deps.pick_interface = []() -> korvix::Result<std::string> { return std::string("eth0"); };
  ConfigAssembler assembler(deps);
  AssembleRequest req;
  req.share_link = "vless://00000000-0000-4000-8000-000000000001@node.example.net:443";
  req.log_level = "info";
  req.rules = Rules(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto cfg = assembler.AssembleOpts(req);
    if (!cfg.ok()) state.SkipWithError("assembly failed");
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_AssembleOpts)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

// The baseline: the same steps through their text forms, each decoding and writing it all.
void BM_StepByStep(benchmark::State& state) {
  const std::vector<std::string> rules = Rules(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto proxy = ForceProxyOutbound(kConverted);
    auto cfg = MergeWithRouting(*proxy, rules, false);
    cfg = ApplyWindowsTunDNS(*cfg);
    cfg = ApplyWindowsOutboundInterface(*cfg, "eth0");
    cfg = SetLogLevel(*cfg, "info");
    if (!cfg.ok()) state.SkipWithError("assembly failed");
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_StepByStep)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  korvix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (int n : {0, 200}) {
    const double one = reporter.microseconds("BM_AssembleOpts/" + std::to_string(n));
    const double steps = reporter.microseconds("BM_StepByStep/" + std::to_string(n));
    if (one > 0 && steps > 0)
      std::printf("%d rules: one tree %.1f us, step by step %.1f us, ratio %.2f\n", n, one, steps,
                  steps / one);
  }
  const double one0 = reporter.microseconds("BM_AssembleOpts/0"),
               one200 = reporter.microseconds("BM_AssembleOpts/200");
  const double st0 = reporter.microseconds("BM_StepByStep/0"),
               st200 = reporter.microseconds("BM_StepByStep/200");
  if (one200 > 0 && st200 > 0)
    std::printf("per rule: one tree %.2f us, step by step %.2f us\n", (one200 - one0) / 200,
                (st200 - st0) / 200);
  benchmark::Shutdown();
  return 0;
}
