#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine_helper/shell/assembly.h"

namespace {

using namespace korvix::shell;

constexpr char kConverted[] =
    R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"node.example.net",)"
    R"("port":443,"users":[{"encryption":"none","id":"00000000-0000-4000-8000-000000000001"}]}]},)"
    R"("streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":"/ws"}}}]})";

// One whole assembly as a start runs it, with `state.range(0)` user rules.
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
  for (int i = 0; i < state.range(0); ++i)
    req.rules.push_back(R"({"type":"field","domain":["domain:site)" + std::to_string(i) +
                        R"(.example"],"outboundTag":"direct"})");
  for (auto _ : state) {
    auto cfg = assembler.AssembleOpts(req);
    if (!cfg.ok()) state.SkipWithError("assembly failed");
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_AssembleOpts)->Arg(0)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
