// Backend-independent parts of the facade: error sentinels, memory helpers and HKDF.
#include <cstring>

#include "support/crypto/crypto.h"

namespace korvix::crypto {

const Error kUnsupported =
    Error::Sentinel("algorithm not supported by the system's crypto library");
const Error kAuthenticationFailed = Error::Sentinel("message authentication failed");

void SecureZero(void* data, std::size_t size) {
  volatile std::uint8_t* p = static_cast<volatile std::uint8_t*>(data);
  while (size--) *p++ = 0;
}

bool ConstantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

Result<Digest32> HkdfExtract(ByteView salt, ByteView ikm) {
  // An absent salt is a string of zeros as long as the hash; HMAC pads short keys with zeros,
  // so the empty key gives the same result.
  return HmacSha256(salt, ikm);
}

Result<Bytes> HkdfExpand(ByteView prk, ByteView info, std::size_t length) {
  if (length > 255 * 32) return Error::New("HKDF-SHA256: output too long");
  Bytes out;
  out.reserve(length);
  Bytes block;
  std::uint8_t counter = 1;
  while (out.size() < length) {
    Bytes input(block);
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(counter++);
    auto t = HmacSha256(prk, input);
    SecureZero(input.data(), input.size());
    if (!t.ok()) return t.error();
    block.assign(t->begin(), t->end());
    std::size_t take = std::min<std::size_t>(32, length - out.size());
    out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(take));
  }
  SecureZero(block.data(), block.size());
  return out;
}

Result<Bytes> HkdfSha256(ByteView ikm, ByteView salt, ByteView info, std::size_t length) {
  auto prk = HkdfExtract(salt, ikm);
  if (!prk.ok()) return prk.error();
  auto out = HkdfExpand(*prk, info, length);
  SecureZero(prk->data(), prk->size());
  return out;
}

Result<Digest32> X25519PublicKey(ByteView scalar32) {
  static const std::uint8_t kBase[32] = {9};
  return X25519(scalar32, ByteView(kBase, 32));
}

}  // namespace korvix::crypto
