// Our Go-compatible writer against nlohmann's dump on the same proxy-core-like document.
#include <benchmark/benchmark.h>

#include "support/json/json.h"

namespace {

// Builds one document for all four benchmarks, so that their times compare. The 200 rules make up
// the bulk: i % 3 == 0 holds for 0, 3 ... 198, so 67 rules say "direct" and 133 "proxy".
korvix::json::Tree Document() {
  using korvix::json::Tree;
  Tree rules = Tree::array();
  for (int i = 0; i < 200; ++i) {
    rules.push_back({{"type", "field"},
                     {"domain", Tree::array({"full:host" + std::to_string(i) + ".example"})},
                     {"outboundTag", i % 3 == 0 ? "direct" : "proxy"}});
  }
  // The note separates the writers: Go's encoder by default escapes <, >, & and U+2028, while
  // dump() leaves them as they are. The quotes and \x01 must be escaped in any JSON. The ratio
  // 0.125 is exact in binary and so has a short decimal form.
  Tree doc = {
      {"log", {{"loglevel", "warning"}, {"access", "none"}}},
      {"inbounds",
       Tree::array({{{"tag", "socks-in"},
                     {"port", 10808},
                     {"listen", "127.0.0.1"},
                     {"protocol", "socks"},
                     {"settings", {{"udp", true}}}},
                    {{"tag", "tun-in"},
                     {"protocol", "tun"},
                     {"settings", {{"name", "Korvix-0123456789abcdef0123"}, {"mtu", 1500}}}}})},
      {"routing", {{"domainStrategy", "IPIfNonMatch"}, {"rules", rules}}},
      {"note", "a <b> & \xE2\x80\xA8 text with \"quotes\" and \x01 controls \xC3\xA9"},
      {"ratio", 0.125},
  };
  return doc;
}

// The document is built before the loop, so only the writing is timed.
void BM_KorvixMarshal(benchmark::State& state) {
  korvix::json::Tree doc = Document();
  for (auto _ : state) {
    auto out = korvix::json::Marshal(doc);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_KorvixMarshal);

void BM_KorvixMarshalIndent(benchmark::State& state) {
  korvix::json::Tree doc = Document();
  for (auto _ : state) {
    // Two spaces a level, to match dump(2) below.
    auto out = korvix::json::MarshalIndent(doc, "", "  ");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_KorvixMarshalIndent);

void BM_NlohmannDump(benchmark::State& state) {
  korvix::json::Tree doc = Document();
  for (auto _ : state) {
    std::string out = doc.dump();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NlohmannDump);

void BM_NlohmannDumpIndent(benchmark::State& state) {
  korvix::json::Tree doc = Document();
  for (auto _ : state) {
    std::string out = doc.dump(2);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_NlohmannDumpIndent);

}  // namespace
