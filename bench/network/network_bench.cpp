/*
 * Builds sample network input in memory and times the parsers on it without opening a socket. The
 * chunked response is parsed once as a whole, and again as a growing prefix, the way data arrives
 * from reads. The DNS case starts from a real query, turns it into an answer by patching its
 * header and appending records, and parses that. Samples are made before the timed loops.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine_plugin/network/dns_message.h"
#include "engine_plugin/network/http_response.h"

namespace {

using namespace korvix_engine::network;

// 2 MiB body in 8 KiB chunks, the largest response the parser accepts.
std::string ChunkedResponse() {
  std::string r =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: "
      "chunked\r\n\r\n";
  const std::string chunk(8192, 'j');
  // With a 2 MiB limit this makes 256 chunks. The size line is hexadecimal, so 2000 means 8192 and
  // must change together with the chunk length.
  for (std::size_t total = 0; total < kMaxHttpBody; total += chunk.size())
    r += "2000\r\n" + chunk + "\r\n";
  return r + "0\r\n\r\n";
}

void BM_ParseChunked2MiB(benchmark::State& state) {
  const std::string response = ChunkedResponse();
  for (auto _ : state) {
    HttpParseResult r;
    benchmark::DoNotOptimize(ParseHttpResponse(response, false, r));
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * response.size()));
}
BENCHMARK(BM_ParseChunked2MiB);

// The way the exchange uses it: once after every read of at most 8 KiB.
void BM_ParseChunked2MiBAfterEachRead(benchmark::State& state) {
  const std::string response = ChunkedResponse();
  for (auto _ : state) {
    HttpParseResult r;
    for (std::size_t n = 8192;; n += 8192) {
      // The last prefix is cut to the real length: 2,099,284 bytes need 256 full steps and a 257th
      // that adds the remaining 2,132.
      if (n > response.size()) n = response.size();
      auto complete = ParseHttpResponse(std::string_view(response).substr(0, n), false, r);
      if (!complete.ok() || *complete) break;
    }
    benchmark::DoNotOptimize(r.body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * response.size()));
}
BENCHMARK(BM_ParseChunked2MiBAfterEachRead)->Unit(benchmark::kMillisecond);

// A typical answer: a CNAME and four A records behind a compressed question.
std::vector<std::uint8_t> TypicalAnswer() {
  std::vector<std::uint8_t> m = BuildDnsQuery("api.service.example", 0x4242);
  // These header bytes mark the message as a response with recursion desired and available, and
  // byte 7 is the low byte of the answer count: one CNAME plus four A records.
  m[2] = 0x81;
  m[3] = 0x80;
  m[7] = 5;
  // Offset 0x0C is the question's name, right after the 12-byte header. Offset 0x10 skips its
  // "api" label (one length byte and three letters), so the target reads cdn.service.example; the
  // TTL 0x012C is 300 seconds.
  const std::vector<std::uint8_t> cname = {0xC0, 0x0C, 0, 5, 0,   1,   0,   0,    1,
                                           0x2C, 0,    6, 3, 'c', 'd', 'n', 0xC0, 0x10};
  m.insert(m.end(), cname.begin(), cname.end());
  for (std::uint8_t i = 1; i <= 4; ++i) {
    const std::vector<std::uint8_t> a = {0xC0, 0x25, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 203, 0, 113, i};
    m.insert(m.end(), a.begin(), a.end());
  }
  return m;
}

void BM_ParseDnsAnswer(benchmark::State& state) {
  const std::vector<std::uint8_t> answer = TypicalAnswer();
  // Checked once before timing, so that a rejected sample is reported and not measured as a fast
  // parse.
  if (ParseDnsAnswer(answer, 0x4242, "api.service.example").size() != 4) {
    state.SkipWithError("sample answer not accepted");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(ParseDnsAnswer(answer, 0x4242, "api.service.example"));
}
BENCHMARK(BM_ParseDnsAnswer);

}  // namespace
