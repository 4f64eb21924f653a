// The cryptographic primitives the programs use, behind one small interface. The backend is the
// operating system's library (OpenSSL on Linux, CNG on Windows); Keccak (SHA-3, SHAKE) and
// ML-KEM-768 are our own and the same on both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/error/error.h"

namespace korvix::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
using Digest32 = std::array<std::uint8_t, 32>;
using Digest64 = std::array<std::uint8_t, 64>;

// The view of a text's bytes.
inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The backend does not offer this algorithm (for example an old system, or Wine).
extern const Error kUnsupported;
// An AEAD tag, or CBC padding, did not verify.
extern const Error kAuthenticationFailed;

// Fills `out` from the system's secure random source.
Error RandomBytes(std::span<std::uint8_t> out);

// Overwrites memory in a way the compiler does not remove.
void SecureZero(void* data, std::size_t size);
// Compares in time that depends only on the length. True when equal.
bool ConstantTimeEqual(ByteView a, ByteView b);

// ---- hashes and MACs (backend) ----
Result<Digest32> Sha256(ByteView data);
Result<Digest32> HmacSha256(ByteView key, ByteView data);
// MD5, for formats that still name it; never for anything that needs collision resistance.
Result<std::array<std::uint8_t, 16>> Md5(ByteView data);

// SHA-256 over data that arrives in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(ByteView data);
  // The digest of everything so far; the object is spent afterwards.
  Result<Digest32> Finish();

 private:
  struct Impl;
  Impl* impl_;
};

// ---- HKDF-SHA256 (RFC 5869), built on HmacSha256 ----
Result<Digest32> HkdfExtract(ByteView salt, ByteView ikm);
Result<Bytes> HkdfExpand(ByteView prk, ByteView info, std::size_t length);  // length <= 8160
Result<Bytes> HkdfSha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length);

// ---- X25519 (RFC 7748) ----
// scalar * point. The all-zero result (a low-order point) is returned as it is; callers that
// must refuse it check for it.
Result<Digest32> X25519(ByteView scalar32, ByteView point32);
// scalar * base point.
Result<Digest32> X25519PublicKey(ByteView scalar32);

// ---- ChaCha20-Poly1305 (RFC 8439): 32-byte key, 12-byte nonce, 16-byte tag appended ----
Result<Bytes> ChaCha20Poly1305Seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// Fails with kAuthenticationFailed when the tag does not verify (nothing is returned then).
Result<Bytes> ChaCha20Poly1305Open(ByteView key, ByteView nonce, ByteView aad, ByteView ciphertext);

// ---- AES-256-CBC with PKCS#7 padding: 32-byte key, 16-byte IV ----
Result<Bytes> Aes256CbcEncrypt(ByteView key, ByteView iv, ByteView plaintext);
// Fails with kAuthenticationFailed on bad padding or a length that is not a block multiple.
// (CBC has no integrity: authenticate the ciphertext first wherever an attacker can alter it.)
Result<Bytes> Aes256CbcDecrypt(ByteView key, ByteView iv, ByteView ciphertext);

// ---- Keccak (FIPS 202), our own ----
Digest32 Sha3_256(ByteView data);
Digest64 Sha3_512(ByteView data);
Bytes Shake128(ByteView data, std::size_t length);
Bytes Shake256(ByteView data, std::size_t length);

// An extendable-output function read in pieces (SHAKE128 or SHAKE256).
class Shake {
 public:
  enum class Kind { k128, k256 };
  explicit Shake(Kind kind);
  ~Shake();
  void Absorb(ByteView data);  // only before the first Squeeze
  void Squeeze(std::span<std::uint8_t> out);

 private:
  std::array<std::uint64_t, 25> state_{};
  std::size_t rate_;
  std::size_t pos_ = 0;
  bool squeezing_ = false;
};

}  // namespace korvix::crypto
