// ML-KEM-768 (FIPS 203). Operations on secret values run in time independent of those values.
#pragma once

#include <array>
#include <cstdint>

#include "support/crypto/crypto.h"

namespace korvix::crypto::mlkem768 {

inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedSecretSize = 32;

// How rho and sigma are derived from d: the final standard hashes d || k; the draft of
// August 2023 hashed d alone. Only the final form is used outside tests.
enum class KeyGenVariant { kFinal, kDraft };

struct KeyPair {
  Bytes encapsulation_key;  // 1184 bytes
  Bytes decapsulation_key;  // 2400 bytes (secret; wiped by the destructor)
  KeyPair() = default;
  KeyPair(KeyPair&&) = default;
  KeyPair& operator=(KeyPair&&) = default;
  ~KeyPair();
};

// ML-KEM.KeyGen_internal from the 32-byte seeds d and z.
KeyPair KeyGen(ByteView d, ByteView z, KeyGenVariant variant = KeyGenVariant::kFinal);

struct Encapsulation {
  Digest32 shared_secret;
  Bytes ciphertext;  // 1088 bytes
};

// ML-KEM.Encaps_internal with the 32-byte message m. Fails when the key has the wrong length
// or does not pass the modulus check (a coefficient >= q).
Result<Encapsulation> Encapsulate(ByteView encapsulation_key, ByteView m);

// ML-KEM.Decaps. Fails only when a length is wrong or the key's hash check fails; a ciphertext
// that does not decrypt gives the implicit-rejection secret, as the standard requires.
Result<Digest32> Decapsulate(ByteView decapsulation_key, ByteView ciphertext);

}  // namespace korvix::crypto::mlkem768
