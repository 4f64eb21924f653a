// OpenSSL 3.0 backend.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <memory>

#include "support/crypto/crypto.h"

namespace korvix::crypto {
namespace {

// One deleter for all the OpenSSL objects used here; the overload is picked by pointer type, so
// each unique_ptr calls the matching free function.
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

Error Fail(const char* what) { return Error::New(std::string("crypto: ") + what + " failed"); }

// The EVP cipher calls and the HMAC key length take int, so larger sizes are refused before the
// cast could turn them negative.
bool FitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

// N must equal the digest size of `md`: EVP_Digest writes that many bytes to `out` before the
// length can be compared.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> Digest(const EVP_MD* md, ByteView data) {
  std::array<std::uint8_t, N> out;
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1 || len != N)
    return Fail("digest");
  return out;
}

// One-shot AEAD / CBC through EVP. `tag` is set for ChaCha20-Poly1305.
Result<Bytes> Cipher(const EVP_CIPHER* cipher, bool encrypt, ByteView key, ByteView iv,
                     ByteView aad, ByteView in, bool aead) {
  if (!FitsInt(in.size()) || !FitsInt(aad.size())) return Fail("cipher (input too large)");
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail("cipher context");
  ByteView body = in;
  ByteView tag;
  if (aead && !encrypt) {
    // The input must at least hold the 16-byte tag; a shorter one is treated like a tag that does
    // not verify.
    if (in.size() < 16) return kAuthenticationFailed;
    body = in.first(in.size() - 16);
    tag = in.last(16);
  }
  // EVP gets bare pointers and reads as many key and IV bytes as the cipher needs, so callers must
  // have checked both lengths first.
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1)
    return Fail("cipher init");
  // The slack holds the padding block that CBC encryption may add: 16 bytes of plaintext become
  // 32, and the buffer has 48.
  Bytes out(body.size() + 32);
  int len = 0, total = 0;
  if (aead && !aad.empty() &&
      EVP_CipherUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    return Fail("cipher aad");
  if (!body.empty() && EVP_CipherUpdate(ctx.get(), out.data(), &len, body.data(),
                                        static_cast<int>(body.size())) != 1)
    return Fail("cipher update");
  total = len;
  // The expected tag has to be set before the final call, because that call does the comparison.
  if (aead && !encrypt &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16,
                          const_cast<std::uint8_t*>(tag.data())) != 1)
    return Fail("cipher tag");
  // When decrypting, this step checks the tag or the CBC padding. Until it succeeds the bytes in
  // `out` are unverified, so they are wiped on failure.
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + total, &len) != 1) {
    SecureZero(out.data(), out.size());
    if (!encrypt) return kAuthenticationFailed;
    return Fail("cipher final");
  }
  total += len;
  out.resize(static_cast<std::size_t>(total));
  // The tag exists only after the final call. It goes at the very end, where opening looks for it.
  if (aead && encrypt) {
    std::uint8_t t[16];
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, t) != 1)
      return Fail("cipher tag");
    out.insert(out.end(), t, t + 16);
  }
  return out;
}

}  // namespace

// Straight from the kernel: the library's generator would be set up (and its configuration
// loaded, a few MiB) just for the bytes of a journal id.
Error RandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may return fewer bytes than requested, so the loop advances by what actually
    // arrived.
    ssize_t n =
        ::getrandom(out.data() + done, std::min<std::size_t>(out.size() - done, 1 << 20), 0);
    // A signal can interrupt the call before any byte is delivered; that is no failure, and the
    // same request is made again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("random source");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Result<Digest32> Sha256(ByteView data) { return Digest<32>(EVP_sha256(), data); }

Result<std::array<std::uint8_t, 16>> Md5(ByteView data) { return Digest<16>(EVP_md5(), data); }

Result<Digest32> HmacSha256(ByteView key, ByteView data) {
  if (!FitsInt(key.size())) return Fail("HMAC (key too large)");
  Digest32 out;
  unsigned int len = 0;
  static const std::uint8_t kEmpty = 0;
  // The key pointer of an empty view may be null, so an empty key is passed as a real address with
  // length 0.
  if (HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
           data.data(), data.size(), out.data(), &len) == nullptr ||
      len != 32)
    return Fail("HMAC-SHA256");
  return out;
}

// `ok` drops to false at the first failure and stays there, since only Finish can report an error.
struct Sha256Stream::Impl {
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx;
  bool ok = true;
};

Sha256Stream::Sha256Stream() : impl_(new Impl) {
  impl_->ctx.reset(EVP_MD_CTX_new());
  impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx.get(), EVP_sha256(), nullptr) == 1;
}
Sha256Stream::~Sha256Stream() { delete impl_; }
void Sha256Stream::Update(ByteView data) {
  if (impl_->ok && EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size()) != 1)
    impl_->ok = false;
}
Result<Digest32> Sha256Stream::Finish() {
  Digest32 out;
  unsigned int len = 0;
  if (!impl_->ok || EVP_DigestFinal_ex(impl_->ctx.get(), out.data(), &len) != 1 || len != 32)
    return Fail("SHA-256");
  // The context is spent after the final call. Clearing `ok` makes later updates do nothing and a
  // second Finish fail.
  impl_->ok = false;
  return out;
}

Result<Digest32> X25519(ByteView scalar, ByteView point) {
  if (scalar.size() != 32 || point.size() != 32) return Error::New("X25519: keys must be 32 bytes");
  std::unique_ptr<EVP_PKEY, CtxFree> priv(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), 32));
  std::unique_ptr<EVP_PKEY, CtxFree> pub(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, point.data(), 32));
  if (!priv || !pub) return Fail("X25519 key import");
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) return Fail("X25519 init");
  Digest32 out{};
  // OpenSSL refuses an all-zero result (a low-order point) in derive; report it as the zero
  // value, which callers check for, instead of a generic failure.
  if (EVP_PKEY_derive_set_peer_ex(ctx.get(), pub.get(), 0) != 1) return Fail("X25519 peer");
  // Goes in as the size of the buffer and comes back as the number of bytes written.
  std::size_t len = 32;
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32) {
    out.fill(0);
    return out;
  }
  return out;
}

Result<Bytes> ChaCha20Poly1305Seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  // Checked here because Cipher passes the key and nonce on without their lengths.
  if (key.size() != 32 || nonce.size() != 12)
    return Error::New("ChaCha20-Poly1305: bad key or nonce length");
  return Cipher(EVP_chacha20_poly1305(), true, key, nonce, aad, plaintext, true);
}

Result<Bytes> ChaCha20Poly1305Open(ByteView key, ByteView nonce, ByteView aad,
                                   ByteView ciphertext) {
  if (key.size() != 32 || nonce.size() != 12)
    return Error::New("ChaCha20-Poly1305: bad key or nonce length");
  return Cipher(EVP_chacha20_poly1305(), false, key, nonce, aad, ciphertext, true);
}

Result<Bytes> Aes256CbcEncrypt(ByteView key, ByteView iv, ByteView plaintext) {
  if (key.size() != 32 || iv.size() != 16) return Error::New("AES-256-CBC: bad key or IV length");
  // With `aead` false the tag steps are skipped, and EVP's default PKCS#7 padding applies;
  // decryption removes it the same way.
  return Cipher(EVP_aes_256_cbc(), true, key, iv, {}, plaintext, false);
}

Result<Bytes> Aes256CbcDecrypt(ByteView key, ByteView iv, ByteView ciphertext) {
  if (key.size() != 32 || iv.size() != 16) return Error::New("AES-256-CBC: bad key or IV length");
  // Padded ciphertext has at least one block, so empty input is refused along with partial blocks,
  // and the error is the one used for bad padding.
  if (ciphertext.empty() || ciphertext.size() % 16 != 0) return kAuthenticationFailed;
  return Cipher(EVP_aes_256_cbc(), false, key, iv, {}, ciphertext, false);
}

}  // namespace korvix::crypto
