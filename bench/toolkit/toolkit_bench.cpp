// Codec throughput for a typical "directNetworkHttp" reply, and the latency of one channel call
// through the plug-in's worker and back to the platform thread. The encode-and-decode round of a
// 64 KiB reply runs beside a plain memcpy of the same bytes, and the program ends with the ratio
// of the two throughputs (medians when the runs are repeated).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "bench/common/ratio_reporter.h"
#include "engine_plugin/core/korvix_engine_plugin.h"
#include "engine_plugin/testhost/test_host.h"
#include "toolkit/standard_codec.h"

namespace {

using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;
using korvix::toolkit::StandardMessageCodec;
using korvix::toolkit::StandardMethodCodec;

// The plug-in reads a body and builds its reply on its worker thread, and the reply is encoded
// on the platform thread, so the body and the encoded message come from different heaps. A reply
// built on the benchmark's own thread would put the message straight after the body instead, a
// layout the plug-in never produces and one where the processor's string copy happens to run a
// third slower (the destination lies a few bytes past the source modulo the page size).
EncodableValue MadeOnAWorker(EncodableValue (*make)()) {
  EncodableValue made;
  std::thread worker([&] { made = make(); });
  worker.join();
  return made;
}

EncodableValue HttpReply() {
  EncodableMap headers;
  const char* names[] = {"content-type",  "content-length", "date", "server",
                         "cache-control", "x-request-id",   "vary", "connection"};
  for (const char* n : names) headers[EncodableValue(n)] = EncodableValue("value-of-some-length");
  std::vector<uint8_t> body(64 * 1024);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31);
  return EncodableValue(EncodableMap{
      {EncodableValue("bypass"), EncodableValue(false)},
      {EncodableValue("status"), EncodableValue(200)},
      {EncodableValue("bodyBytes"), EncodableValue(std::move(body))},
      {EncodableValue("headers"), EncodableValue(std::move(headers))},
      {EncodableValue("contentType"), EncodableValue("application/json")},
  });
}

void BM_EncodeDirectHttpReply(benchmark::State& state) {
  EncodableValue reply = MadeOnAWorker(HttpReply);
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = StandardMethodCodec::EncodeSuccessEnvelope(&reply);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeDirectHttpReply);

void BM_DecodeDirectHttpReply(benchmark::State& state) {
  EncodableValue reply = MadeOnAWorker(HttpReply);
  auto bytes = StandardMethodCodec::EncodeSuccessEnvelope(&reply);
  for (auto _ : state) {
    auto decoded = StandardMethodCodec::DecodeEnvelope(bytes.data(), bytes.size());
    if (!decoded.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeDirectHttpReply);

// The reply of "directNetworkHttp" with a 64 KiB body, as the plug-in sends it.
EncodableValue BodyReply() {
  EncodableMap headers;
  for (const char* n : {"content-type", "content-length", "date", "server"})
    headers[EncodableValue(n)] = EncodableValue("value-of-some-length");
  std::vector<uint8_t> body(64 * 1024);
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 31);
  return EncodableValue(EncodableMap{
      {EncodableValue("status"), EncodableValue(200)},
      {EncodableValue("body"), EncodableValue(std::move(body))},
      {EncodableValue("headers"), EncodableValue(std::move(headers))},
  });
}

// The baseline: one copy of as many bytes as the encoded reply has.
void BM_MemcpyReplyBytes(benchmark::State& state) {
  const EncodableValue reply = BodyReply();
  const auto bytes = StandardMethodCodec::EncodeSuccessEnvelope(&reply);
  std::vector<uint8_t> to(bytes.size());
  for (auto _ : state) {
    std::memcpy(to.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MemcpyReplyBytes);

// Copying the bytes into a message and out of it again: what encode and decode cost when the
// decoder copies the body out.
void BM_TwoCopiesOfReplyBytes(benchmark::State& state) {
  const EncodableValue reply = BodyReply();
  const auto bytes = StandardMethodCodec::EncodeSuccessEnvelope(&reply);
  std::vector<uint8_t> message(bytes.size()), to(bytes.size());
  for (auto _ : state) {
    std::memcpy(message.data(), bytes.data(), bytes.size());
    benchmark::ClobberMemory();
    std::memcpy(to.data(), message.data(), message.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_TwoCopiesOfReplyBytes);

// What one reply costs on the channel: the plug-in encodes it and the app decodes it. The
// messenger hands the reply's bytes to the app's side, which decodes them as its own (see
// DeliverEnvelope), so the body is read in place.
template <EncodableValue (*Reply)()>
void EncodeDecode(benchmark::State& state) {
  const EncodableValue reply = MadeOnAWorker(Reply);
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = StandardMethodCodec::EncodeSuccessEnvelope(&reply);
    size = bytes.size();
    auto decoded = StandardMethodCodec::DecodeEnvelope(std::move(bytes));
    if (!decoded.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
void BM_EncodeDecodeReply(benchmark::State& state) { EncodeDecode<BodyReply>(state); }
BENCHMARK(BM_EncodeDecodeReply);
void BM_EncodeDecodeDirectHttpReply(benchmark::State& state) { EncodeDecode<HttpReply>(state); }
BENCHMARK(BM_EncodeDecodeDirectHttpReply);

// The same with a buffer that is only lent to the decoder, which then copies the body out.
void BM_EncodeDecodeReplyLentBuffer(benchmark::State& state) {
  const EncodableValue reply = MadeOnAWorker(BodyReply);
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = StandardMethodCodec::EncodeSuccessEnvelope(&reply);
    auto decoded = StandardMethodCodec::DecodeEnvelope(bytes.data(), bytes.size());
    if (!decoded.ok()) state.SkipWithError("decode failed");
    size = bytes.size();
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeDecodeReplyLentBuffer);

// Each half alone, for where the time goes.
void BM_EncodeReply(benchmark::State& state) {
  const EncodableValue reply = MadeOnAWorker(BodyReply);
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = StandardMethodCodec::EncodeSuccessEnvelope(&reply);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EncodeReply);

void BM_DecodeReplyLentBuffer(benchmark::State& state) {
  const EncodableValue reply = MadeOnAWorker(BodyReply);
  const auto bytes = StandardMethodCodec::EncodeSuccessEnvelope(&reply);
  for (auto _ : state) {
    auto decoded = StandardMethodCodec::DecodeEnvelope(bytes.data(), bytes.size());
    if (!decoded.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeReplyLentBuffer);

void BM_ChannelRoundTrip(benchmark::State& state) {
  auto host = korvix_engine::testing::TestHost::Create();
  if (!host) {
    state.SkipWithError("no window");
    return;
  }
  host->Register([](KorvixDesktopPluginRegistrarRef ref) {
    korvix_engine::KorvixEnginePlugin::RegisterWithRegistrar(
        korvix::toolkit::RegistrarFromHandle(ref),
        [](const korvix::toolkit::MethodCall&,
           std::shared_ptr<korvix::toolkit::MethodResult> result) {
          result->Success(EncodableValue("Idle"));
        });
  });
  for (auto _ : state) {
    auto r = host->Call("status", EncodableValue());
    if (r.kind != korvix_engine::testing::Reply::Kind::kSuccess) state.SkipWithError("no reply");
  }
}
BENCHMARK(BM_ChannelRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  korvix::bench::RatioReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const double one = reporter.bytesPerSecond("BM_MemcpyReplyBytes");
  const double two = reporter.bytesPerSecond("BM_TwoCopiesOfReplyBytes");
  const double codec = reporter.bytesPerSecond("BM_EncodeDecodeReply");
  if (one > 0 && two > 0 && codec > 0) {
    std::printf(
        "encode+decode of a 64 KiB reply: %.3fx the throughput of one memcpy, %.3fx that of "
        "two copies\n",
        codec / one, codec / two);
  }
  const double full = reporter.bytesPerSecond("BM_EncodeDecodeDirectHttpReply");
  if (one > 0 && full > 0)
    std::printf("  with every key of the reply: %.3fx one memcpy\n", full / one);
  const double lent = reporter.bytesPerSecond("BM_EncodeDecodeReplyLentBuffer");
  if (one > 0 && lent > 0)
    std::printf("  decoding a lent buffer (the body copied out): %.3fx one memcpy\n", lent / one);
  return 0;
}
