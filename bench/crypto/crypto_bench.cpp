// Throughput of the primitives on the age decryption path.
#include <benchmark/benchmark.h>

#include "support/crypto/crypto.h"
#include "support/crypto/mlkem.h"

namespace {

using namespace korvix::crypto;

void BM_ChaCha20Poly1305Open64KiB(benchmark::State& state) {
  Bytes key(32, 7), nonce(12, 1), plain(64 * 1024, 0x5a);
  // Sealed once outside the loop, so only opening is timed. Key and nonce must be the ones used
  // below, or authentication would fail.
  Bytes sealed = ChaCha20Poly1305Seal(key, nonce, {}, plain).value();
  for (auto _ : state) benchmark::DoNotOptimize(ChaCha20Poly1305Open(key, nonce, {}, sealed));
  // Counts plaintext, 65536 bytes per iteration, without the authentication tag.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_ChaCha20Poly1305Open64KiB);

void BM_Sha3_256_1KiB(benchmark::State& state) {
  Bytes in(1024, 3);
  for (auto _ : state) benchmark::DoNotOptimize(Sha3_256(in));
  // Must match the size of the input above. At SHA3-256's rate of 136 bytes, 1024 bytes plus
  // padding take 8 permutations.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_Sha3_256_1KiB);

void BM_X25519(benchmark::State& state) {
  Bytes k(32, 9), u(32, 5);
  for (auto _ : state) benchmark::DoNotOptimize(X25519(k, u));
}
BENCHMARK(BM_X25519);

void BM_MlKem768KeyGen(benchmark::State& state) {
  // Fixed seeds, so each iteration derives the same key pair and no random generator is timed.
  Bytes d(32, 1), z(32, 2);
  for (auto _ : state) benchmark::DoNotOptimize(mlkem768::KeyGen(d, z));
}
BENCHMARK(BM_MlKem768KeyGen);

void BM_MlKem768Decapsulate(benchmark::State& state) {
  Bytes d(32, 1), z(32, 2), m(32, 3);
  // The ciphertext is made for this same key pair, so the loop times a matching decapsulation, not
  // the implicit rejection result.
  auto kp = mlkem768::KeyGen(d, z);
  auto enc = mlkem768::Encapsulate(kp.encapsulation_key, m).value();
  for (auto _ : state)
    benchmark::DoNotOptimize(mlkem768::Decapsulate(kp.decapsulation_key, enc.ciphertext));
}
BENCHMARK(BM_MlKem768Decapsulate);

}  // namespace
