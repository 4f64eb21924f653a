// Conversion speed for the engine's one-link path and for a large subscription.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "engine_helper/share/share.h"

namespace {

// Reports success for every outbound without building it, so the timings cover the conversion
// alone and not the core's check.
class AcceptAll : public korvix::share::CoreChecks {
 public:
  korvix::Error BuildOutbound(std::string_view, std::chrono::milliseconds) const override {
    return korvix::Error();
  }
};

// The link mixes a percent-encoded path, a comma-separated list and an encoded name, so decoding
// is part of the measured work.
const char kLink[] =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=ws&security=tls"
    "&sni=s.example&host=cdn.example&path=%2Fws&fp=chrome&alpn=h2,http/1.1#Node%20A";

void BM_OneVlessLink(benchmark::State& state) {
  const AcceptAll core;
  for (auto _ : state) {
    auto out = korvix::share::ConvertShareLinksToXrayJson(kLink, "", core);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_OneVlessLink);

void BM_Subscription(benchmark::State& state) {
  const AcceptAll core;
  std::string text;
  // Each link ends in a newline, so the text holds one link per line, all identical.
  for (int i = 0; i < state.range(0); ++i) text += std::string(kLink) + "\n";
  for (auto _ : state) {
    auto out = korvix::share::ConvertShareLinksToXrayJson(text, "", core);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Subscription)->Arg(100)->Arg(5000);

// A long query with many distinct keys must stay linear.
void BM_LongQuery(benchmark::State& state) {
  const AcceptAll core;
  std::string link = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?";
  // The keys are k0, k1, k2 and so on, so no two are equal and a lookup per key cannot stop early
  // at a repeated one.
  for (int i = 0; i < state.range(0); ++i) link += "k" + std::to_string(i) + "=v&";
  for (auto _ : state) {
    auto out = korvix::share::ConvertShareLinksToXrayJson(link, "", core);
    benchmark::DoNotOptimize(out);
  }
}
// The second size has 100 times the keys of the first; linear work takes roughly 100 times as
// long, quadratic work about 10,000 times.
BENCHMARK(BM_LongQuery)->Arg(1000)->Arg(100000);

}  // namespace
