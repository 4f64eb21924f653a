// The cost of decoding a physical answer's gzip body (pieces of input, a bounded output that
// stops at 2 MiB, the header rewrite) beside zlib inflating the same bytes in one call into a
// buffer of the right size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/physical_http/direct_network_http.h"
#include "bench/common/ratio_reporter.h"
#include "tests/support/compressed.h"

namespace {

using korvix::business::kMaxDecodedBodyBytes;

// A body that compresses like a JSON node list: repeated structure with varying values.
std::vector<uint8_t> plainBody() {
  std::vector<uint8_t> out;
  out.reserve(kMaxDecodedBodyBytes);
  std::mt19937 rng(7);
  while (out.size() < kMaxDecodedBodyBytes) {
    std::string row = "{\"key\":\"node-" + std::to_string(rng() % 100000) +
                      "\",\"title\":\"Tokyo " + std::to_string(rng() % 90) +
                      "\",\"rate\":" + std::to_string(rng() % 500) + "},";
    out.insert(out.end(), row.begin(), row.end());
  }
  out.resize(kMaxDecodedBodyBytes);
  return out;
}

const std::vector<uint8_t>& zipped() {
  static const std::vector<uint8_t> z = korvix::test_support::compressed(
      plainBody(), korvix::test_support::Framing::gzip, Z_DEFAULT_COMPRESSION);
  return z;
}

void BM_ZlibInflateBaseline(benchmark::State& state) {
  const auto& in = zipped();
  std::vector<uint8_t> out(kMaxDecodedBodyBytes);
  for (auto _ : state) {
    z_stream s{};
    inflateInit2(&s, 15 + 16);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (inflate(&s, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMaxDecodedBodyBytes));
}
BENCHMARK(BM_ZlibInflateBaseline);

void BM_PhysicalBodyDecode(benchmark::State& state) {
  const auto& in = zipped();
  for (auto _ : state) {
    korvix::business::HttpHeaders headers{{"content-encoding", "gzip"}};
    std::vector<uint8_t> body = korvix::business::decodeContentEncoding(headers, in);
    if (body.size() != kMaxDecodedBodyBytes) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMaxDecodedBodyBytes));
}
BENCHMARK(BM_PhysicalBodyDecode);

}  // namespace

int main(int argc, char** argv) {
  return korvix::bench::RunWithRatios(argc, argv, "BM_ZlibInflateBaseline",
                                      {"BM_PhysicalBodyDecode"});
}
