// Codec throughput for a typical "directNetworkHttp" reply, and the latency of one channel call
// through the plug-in's worker and back to the platform thread.
#include <benchmark/benchmark.h>

#include "engine_plugin/core/korvix_engine_plugin.h"
#include "engine_plugin/testhost/test_host.h"
#include "toolkit/standard_codec.h"

namespace {

using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;
using korvix::toolkit::StandardMessageCodec;
using korvix::toolkit::StandardMethodCodec;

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
  EncodableValue reply = HttpReply();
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
  EncodableValue reply = HttpReply();
  auto bytes = StandardMethodCodec::EncodeSuccessEnvelope(&reply);
  for (auto _ : state) {
    auto decoded = StandardMethodCodec::DecodeEnvelope(bytes.data(), bytes.size());
    if (!decoded.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodeDirectHttpReply);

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
