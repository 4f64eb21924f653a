// Windows CNG (BCrypt) backend.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/crypto/crypto.h"

#ifndef BCRYPT_CHACHA20_POLY1305_ALGORITHM
// The fallbacks in this block apply only where the headers leave a name undefined, so the file
// still builds there. Whether the system really has the algorithm is found at run time, when the
// provider is opened.
#define BCRYPT_CHACHA20_POLY1305_ALGORITHM L"CHACHA20_POLY1305"
#endif
#ifndef BCRYPT_ECC_CURVE_NAME
#define BCRYPT_ECC_CURVE_NAME L"ECCCurveName"
#endif
#ifndef BCRYPT_ECC_CURVE_25519
#define BCRYPT_ECC_CURVE_25519 L"curve25519"
#endif
#ifndef BCRYPT_ECDH_ALGORITHM
#define BCRYPT_ECDH_ALGORITHM L"ECDH"
#endif
#ifndef BCRYPT_ECDH_PUBLIC_GENERIC_MAGIC
#define BCRYPT_ECDH_PUBLIC_GENERIC_MAGIC 0x504B4345
#endif
#ifndef BCRYPT_ECDH_PRIVATE_GENERIC_MAGIC
#define BCRYPT_ECDH_PRIVATE_GENERIC_MAGIC 0x564B4345
#endif
#ifndef BCRYPT_KDF_RAW_SECRET
#define BCRYPT_KDF_RAW_SECRET L"TRUNCATE"
#endif
#ifndef BCRYPT_NO_KEY_VALIDATION
#define BCRYPT_NO_KEY_VALIDATION 0x00000008
#endif

namespace korvix::crypto {
namespace {

// These codes exceed the largest positive LONG. The cast makes them negative, like the NTSTATUS
// values they are compared with.
constexpr LONG kStatusAuthTagMismatch = static_cast<LONG>(0xC000A002);
constexpr LONG kStatusNotFound = static_cast<LONG>(0xC0000225);
constexpr LONG kStatusNotSupported = static_cast<LONG>(0xC00000BB);
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);

// Success and informational codes are zero or positive; warnings and errors have the top bit set
// and are negative.
inline bool Ok(NTSTATUS s) { return s >= 0; }

std::string StatusText(NTSTATUS s) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "0x%08lX", static_cast<unsigned long>(s));
  return buf;
}

// Statuses that mean the system lacks something get kUnsupported as their cause, so callers can
// test for it with Is() whatever the message says. Layout() relies on this to end its search
// early.
Error Fail(const char* what, NTSTATUS s) {
  std::string msg = std::string("crypto: ") + what + " failed (NTSTATUS " + StatusText(s) + ")";
  if (s == kStatusNotFound || s == kStatusNotSupported || s == kStatusNotImplemented)
    return Error::WithCause(msg, kUnsupported);
  return Error::New(msg);
}

// A provider that could not be opened (or configured) means the system lacks the algorithm.
Error Unavailable(const char* what, NTSTATUS s) {
  return Error::WithCause(
      std::string("crypto: ") + what + " is not available (NTSTATUS " + StatusText(s) + ")",
      kUnsupported);
}

// An algorithm provider opened once for the process. CNG providers are thread-safe.
struct Provider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  NTSTATUS status = 0;
};

// Opens a provider and sets the optional chaining mode and curve. Either everything succeeds, or
// the handle comes back null with the failing status, so callers need to test only the handle.
Provider OpenProvider(LPCWSTR alg, ULONG flags, LPCWSTR chaining = nullptr,
                      LPCWSTR curve = nullptr) {
  Provider p;
  p.status = BCryptOpenAlgorithmProvider(&p.handle, alg, nullptr, flags);
  if (!Ok(p.status)) {
    p.handle = nullptr;
    return p;
  }
  if (chaining) {
    // The size is in bytes and includes the terminating zero: "curve25519" has 10 characters, so
    // with 2-byte wchar_t this passes 22.
    p.status = BCryptSetProperty(p.handle, BCRYPT_CHAINING_MODE,
                                 reinterpret_cast<PUCHAR>(const_cast<LPWSTR>(chaining)),
                                 static_cast<ULONG>((wcslen(chaining) + 1) * sizeof(wchar_t)), 0);
  }
  if (Ok(p.status) && curve) {
    p.status = BCryptSetProperty(p.handle, BCRYPT_ECC_CURVE_NAME,
                                 reinterpret_cast<PUCHAR>(const_cast<LPWSTR>(curve)),
                                 static_cast<ULONG>((wcslen(curve) + 1) * sizeof(wchar_t)), 0);
  }
  if (!Ok(p.status)) {
    // A provider without its mode or curve must not be used with default settings, so it is closed
    // and reported as missing.
    BCryptCloseAlgorithmProvider(p.handle, 0);
    p.handle = nullptr;
  }
  return p;
}

// This accessor and those below open their provider on first use. Initialisation of a
// function-local static is thread-safe, and a failed open is remembered and not tried again. The
// handles stay open until the process ends.
const Provider& Sha256Provider() {
  static const Provider p = OpenProvider(BCRYPT_SHA256_ALGORITHM, 0);
  return p;
}
const Provider& HmacProvider() {
  static const Provider p = OpenProvider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return p;
}
const Provider& Md5Provider() {
  static const Provider p = OpenProvider(BCRYPT_MD5_ALGORITHM, 0);
  return p;
}
const Provider& AesCbcProvider() {
  static const Provider p = OpenProvider(BCRYPT_AES_ALGORITHM, 0, BCRYPT_CHAIN_MODE_CBC);
  return p;
}
const Provider& ChaChaProvider() {
  static const Provider p = OpenProvider(BCRYPT_CHACHA20_POLY1305_ALGORITHM, 0);
  return p;
}
const Provider& X25519Provider() {
  static const Provider p = OpenProvider(BCRYPT_ECDH_ALGORITHM, 0, nullptr, BCRYPT_ECC_CURVE_25519);
  return p;
}

// CNG takes lengths as ULONG, so sizes must pass this check before they are cast, or a large input
// would be silently cut short.
bool FitsUlong(std::size_t n) { return n <= 0xffffffffu; }

// One-shot hash or HMAC. N must be the digest size of the algorithm behind `p`, because it is
// passed to BCryptFinishHash as the output length. The key matters only for the HMAC provider; the
// plain hashes pass an empty one.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> HashWith(const Provider& p, const char* what, ByteView key,
                                             ByteView data) {
  if (!p.handle) return Unavailable(what, p.status);
  if (!FitsUlong(data.size()) || !FitsUlong(key.size()))
    return Error::New("crypto: input too large");
  // An empty HMAC key equals a single zero byte (both pad to a block of zeros); CNG may refuse
  // a zero-length secret.
  static const UCHAR kZero = 0;
  PUCHAR secret = nullptr;
  ULONG secret_len = 0;
  // Only HmacProvider() is opened with the HMAC flag, so comparing handles tells whether a secret
  // must be passed. A null handle has already returned above.
  if (p.handle == HmacProvider().handle) {
    secret = key.empty() ? const_cast<PUCHAR>(&kZero) : const_cast<PUCHAR>(key.data());
    secret_len = key.empty() ? 1 : static_cast<ULONG>(key.size());
  }
  BCRYPT_HASH_HANDLE h = nullptr;
  NTSTATUS s = BCryptCreateHash(p.handle, &h, nullptr, 0, secret, secret_len, 0);
  if (!Ok(s)) return Fail(what, s);
  std::array<std::uint8_t, N> out;
  s = BCryptHashData(h, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0);
  if (Ok(s)) s = BCryptFinishHash(h, out.data(), static_cast<ULONG>(N), 0);
  // The hash object is destroyed before the status is examined, so a failure in either step above
  // does not leak it.
  BCryptDestroyHash(h);
  if (!Ok(s)) return Fail(what, s);
  return out;
}

// Destroys the key on every way out of a function, including the early error returns. The
// providers live longer than these keys because they are statics.
struct KeyHandle {
  BCRYPT_KEY_HANDLE h = nullptr;
  ~KeyHandle() {
    if (h) BCryptDestroyKey(h);
  }
};

// ---- X25519 ----
// CNG's byte order for curve25519 blobs and raw secrets is not the RFC 7748 order on every
// version; the order in use is found once with the RFC's own test vector.
struct X25519Layout {
  bool known = false;
  bool reverse_scalar = false;
  bool reverse_point = false;
  bool reverse_secret = false;
  Error error;
};

void Reverse(std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
}

// Computes scalar * point with the byte orders in `layout`. It takes the layout as a parameter
// instead of calling Layout(), because Layout() itself calls this function while it is still being
// initialised.
Result<Digest32> X25519Raw(const std::uint8_t scalar[32], const std::uint8_t point[32],
                           const X25519Layout& layout) {
  const Provider& p = X25519Provider();
  if (!p.handle) return Unavailable("X25519", p.status);
  // The blob is a header followed directly by x, y and d. Only d is filled in; x and y stay zero,
  // and the import below asks CNG not to validate the key.
  struct {
    BCRYPT_ECCKEY_BLOB head;
    std::uint8_t x[32], y[32], d[32];
  } priv{};
  priv.head.dwMagic = BCRYPT_ECDH_PRIVATE_GENERIC_MAGIC;
  priv.head.cbKey = 32;
  std::memcpy(priv.d, scalar, 32);
  // Clamps the scalar as X25519 requires: clears the low three bits and bit 255, sets bit 254. A
  // first byte a5 becomes a0. This must come before the reversal, while d[0] is still the least
  // significant byte.
  priv.d[0] &= 248;
  priv.d[31] &= 127;
  priv.d[31] |= 64;
  if (layout.reverse_scalar) Reverse(priv.d, 32);
  struct {
    BCRYPT_ECCKEY_BLOB head;
    std::uint8_t x[32], y[32];
  } pub{};
  pub.head.dwMagic = BCRYPT_ECDH_PUBLIC_GENERIC_MAGIC;
  pub.head.cbKey = 32;
  std::memcpy(pub.x, point, 32);
  pub.x[31] &= 127;  // the top bit of u is ignored (RFC 7748, 5)
  if (layout.reverse_point) Reverse(pub.x, 32);

  KeyHandle k_priv, k_pub;
  NTSTATUS s =
      BCryptImportKeyPair(p.handle, nullptr, BCRYPT_ECCPRIVATE_BLOB, &k_priv.h,
                          reinterpret_cast<PUCHAR>(&priv), sizeof(priv), BCRYPT_NO_KEY_VALIDATION);
  // Wiped before the status is checked, so the copy of the scalar is cleared on the failure path
  // as well.
  SecureZero(&priv, sizeof(priv));
  if (!Ok(s)) return Fail("X25519 private key import", s);
  s = BCryptImportKeyPair(p.handle, nullptr, BCRYPT_ECCPUBLIC_BLOB, &k_pub.h,
                          reinterpret_cast<PUCHAR>(&pub), sizeof(pub), BCRYPT_NO_KEY_VALIDATION);
  if (!Ok(s)) return Fail("X25519 public key import", s);
  BCRYPT_SECRET_HANDLE secret = nullptr;
  s = BCryptSecretAgreement(k_priv.h, k_pub.h, &secret, 0);
  if (!Ok(s)) {
    // A low-order point gives the all-zero value, which CNG refuses to produce.
    if (s == kStatusInvalidParameter) return Digest32{};
    return Fail("X25519 agreement", s);
  }
  Digest32 out{};
  ULONG got = 0;
  // The raw secret is needed without any hashing, since the caller expects the plain X25519
  // output.
  s = BCryptDeriveKey(secret, BCRYPT_KDF_RAW_SECRET, nullptr, out.data(), 32, &got, 0);
  BCryptDestroySecret(secret);
  if (!Ok(s) || got != 32) return Fail("X25519 raw secret", s);
  if (layout.reverse_secret) Reverse(out.data(), 32);
  return out;
}

// Finds the byte orders by running a known scalar and point through the possible layouts until the
// known result appears. The outcome, good or bad, is kept for the whole process.
const X25519Layout& Layout() {
  static const X25519Layout layout = [] {
    static const std::uint8_t k[32] = {0xa5, 0x46, 0xe3, 0x6b, 0xf0, 0x52, 0x7c, 0x9d,
                                       0x3b, 0x16, 0x15, 0x4b, 0x82, 0x46, 0x5e, 0xdd,
                                       0x62, 0x14, 0x4c, 0x0a, 0xc1, 0xfc, 0x5a, 0x18,
                                       0x50, 0x6a, 0x22, 0x44, 0xba, 0x44, 0x9a, 0xc4};
    static const std::uint8_t u[32] = {0xe6, 0xdb, 0x68, 0x67, 0x58, 0x30, 0x30, 0xdb,
                                       0x35, 0x94, 0xc1, 0xa4, 0x24, 0xb1, 0x5f, 0x7c,
                                       0x72, 0x66, 0x24, 0xec, 0x26, 0xb3, 0x35, 0x3b,
                                       0x10, 0xa9, 0x03, 0xa6, 0xd0, 0xab, 0x1c, 0x4c};
    static const std::uint8_t want[32] = {0xc3, 0xda, 0x55, 0x37, 0x9d, 0xe9, 0xc6, 0x90,
                                          0x8e, 0x94, 0xea, 0x4d, 0xf2, 0x8d, 0x08, 0x4f,
                                          0x32, 0xec, 0xcf, 0x03, 0x49, 0x1c, 0x71, 0xf7,
                                          0x54, 0xb4, 0x07, 0x55, 0x77, 0xa2, 0x85, 0x52};
    X25519Layout l;
    Error last;
    for (int combo = 0; combo < 8; ++combo) {
      X25519Layout t;
      // Bits 0, 1 and 2 of `combo` pick the reversals, so 0 to 7 covers all eight mixtures; 5, for
      // example, reverses the scalar and the secret but not the point.
      t.reverse_scalar = combo & 1;
      t.reverse_point = combo & 2;
      t.reverse_secret = combo & 4;
      auto r = X25519Raw(k, u, t);
      if (!r.ok()) {
        last = r.error();
        // An algorithm that is missing will not appear with another byte order, so the search
        // ends. Other failures may come from the order being tried, and the next one gets its
        // turn.
        if (r.error().Is(kUnsupported)) break;
        continue;
      }
      // A layout counts only if the bytes match. The zero value that X25519Raw returns for a
      // refused agreement is a successful result, but it differs from `want` and is passed over.
      if (std::memcmp(r->data(), want, 32) == 0) {
        t.known = true;
        return t;
      }
    }
    // The last failure is added to the message if there was one. When every attempt ran but gave
    // wrong bytes, `last` is still empty and nothing is added.
    l.error = Error::WithCause("crypto: X25519 is not available from CNG" +
                                   (!last.ok() ? ": " + last.message() : std::string()),
                               kUnsupported);
    return l;
  }();
  return layout;
}

// ---- symmetric ciphers ----

Result<Bytes> ChaCha(bool encrypt, ByteView key, ByteView nonce, ByteView aad, ByteView in) {
  if (key.size() != 32 || nonce.size() != 12)
    return Error::New("ChaCha20-Poly1305: bad key or nonce length");
  if (!FitsUlong(in.size()) || !FitsUlong(aad.size())) return Error::New("crypto: input too large");
  const Provider& p = ChaChaProvider();
  if (!p.handle) return Unavailable("ChaCha20-Poly1305", p.status);
  ByteView body = in;
  std::uint8_t tag[16] = {};
  // The tag is the last 16 bytes: a 20-byte input is a 4-byte body and its tag. Anything shorter
  // than a tag cannot verify, so it gets the same error as a wrong tag.
  if (!encrypt) {
    if (in.size() < 16) return kAuthenticationFailed;
    body = in.first(in.size() - 16);
    std::memcpy(tag, in.data() + body.size(), 16);
  }
  KeyHandle k;
  NTSTATUS s =
      BCryptGenerateSymmetricKey(p.handle, &k.h, nullptr, 0, const_cast<PUCHAR>(key.data()), 32, 0);
  if (!Ok(s)) return Fail("ChaCha20-Poly1305 key", s);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  std::uint8_t nonce_copy[12];
  std::memcpy(nonce_copy, nonce.data(), 12);
  info.pbNonce = nonce_copy;
  info.cbNonce = 12;
  info.pbAuthData = aad.empty() ? nullptr : const_cast<PUCHAR>(aad.data());
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = tag;
  info.cbTag = 16;
  // Sealing leaves room for the tag after the ciphertext. CNG is told only the body size as output
  // length and writes the tag to `tag`, which is copied in afterwards.
  Bytes out(body.size() + (encrypt ? 16 : 0));
  ULONG done = 0;
  static UCHAR kEmpty = 0;
  // The data pointer of an empty vector or span may be null, so an empty body or output is given a
  // real address with length 0.
  PUCHAR in_ptr = body.empty() ? &kEmpty : const_cast<PUCHAR>(body.data());
  PUCHAR out_ptr = out.empty() ? &kEmpty : out.data();
  if (encrypt) {
    s = BCryptEncrypt(k.h, in_ptr, static_cast<ULONG>(body.size()), &info, nullptr, 0, out_ptr,
                      static_cast<ULONG>(body.size()), &done, 0);
    if (!Ok(s)) return Fail("ChaCha20-Poly1305 seal", s);
    std::memcpy(out.data() + body.size(), tag, 16);
    return out;
  }
  s = BCryptDecrypt(k.h, in_ptr, static_cast<ULONG>(body.size()), &info, nullptr, 0, out_ptr,
                    static_cast<ULONG>(body.size()), &done, 0);
  if (s == kStatusAuthTagMismatch) {
    // Bytes written before the tag check failed are not authentic, so they are cleared before the
    // buffer is released.
    SecureZero(out.data(), out.size());
    return kAuthenticationFailed;
  }
  if (!Ok(s)) return Fail("ChaCha20-Poly1305 open", s);
  return out;
}

Result<Bytes> AesCbc(bool encrypt, ByteView key, ByteView iv, ByteView in) {
  if (key.size() != 32 || iv.size() != 16) return Error::New("AES-256-CBC: bad key or IV length");
  // The 16 covers the largest padding that encryption can add.
  if (!FitsUlong(in.size() + 16)) return Error::New("crypto: input too large");
  const Provider& p = AesCbcProvider();
  if (!p.handle) return Unavailable("AES-256-CBC", p.status);
  KeyHandle k;
  NTSTATUS s =
      BCryptGenerateSymmetricKey(p.handle, &k.h, nullptr, 0, const_cast<PUCHAR>(key.data()), 32, 0);
  if (!Ok(s)) return Fail("AES-256-CBC key", s);
  // CNG updates the IV buffer while it chains blocks, so it works on a copy and the caller's IV
  // stays unchanged.
  std::uint8_t iv_copy[16];
  std::memcpy(iv_copy, iv.data(), 16);
  Bytes buf;
  if (encrypt) {
    // PKCS#7 is added here so that both directions handle padding the same way.
    std::size_t pad = 16 - in.size() % 16;
    buf.assign(in.begin(), in.end());
    buf.insert(buf.end(), pad, static_cast<std::uint8_t>(pad));
  } else {
    if (in.empty() || in.size() % 16 != 0) return kAuthenticationFailed;
    buf.assign(in.begin(), in.end());
  }
  Bytes out(buf.size());
  ULONG done = 0;
  // The flags are 0, so CNG neither adds nor removes padding and the input must be whole blocks.
  s = encrypt ? BCryptEncrypt(k.h, buf.data(), static_cast<ULONG>(buf.size()), nullptr, iv_copy, 16,
                              out.data(), static_cast<ULONG>(out.size()), &done, 0)
              : BCryptDecrypt(k.h, buf.data(), static_cast<ULONG>(buf.size()), nullptr, iv_copy, 16,
                              out.data(), static_cast<ULONG>(out.size()), &done, 0);
  SecureZero(buf.data(), buf.size());
  if (!Ok(s) || done != out.size())
    return Fail(encrypt ? "AES-256-CBC encrypt" : "AES-256-CBC decrypt", s);
  if (encrypt) return out;
  // Check the padding without branching on its bytes.
  std::uint8_t pad = out.back();
  // Zero needs this separate test because the loop would then compare nothing. Values above 16
  // cannot occur in valid padding.
  std::uint32_t bad = static_cast<std::uint32_t>(pad == 0 || pad > 16);
  // Always looks at the last 16 bytes, which exist because the input has at least one block. With
  // pad 3, only i = 0, 1 and 2 count, and those bytes must all be 3.
  for (std::size_t i = 0; i < 16; ++i) {
    std::uint32_t in_pad = static_cast<std::uint32_t>(i < pad);
    bad |= in_pad & static_cast<std::uint32_t>(out[out.size() - 1 - i] != pad);
  }
  if (bad) {
    SecureZero(out.data(), out.size());
    return kAuthenticationFailed;
  }
  out.resize(out.size() - pad);
  return out;
}

}  // namespace

Error RandomBytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Requests of at most 1 MiB keep the length within ULONG. An empty `out` succeeds without a
    // call.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 20));
    NTSTATUS s = BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!Ok(s)) return Fail("random source", s);
    done += n;
  }
  return {};
}

Result<Digest32> Sha256(ByteView data) {
  return HashWith<32>(Sha256Provider(), "SHA-256", {}, data);
}

Result<std::array<std::uint8_t, 16>> Md5(ByteView data) {
  return HashWith<16>(Md5Provider(), "MD5", {}, data);
}

Result<Digest32> HmacSha256(ByteView key, ByteView data) {
  return HashWith<32>(HmacProvider(), "HMAC-SHA256", key, data);
}

// `unavailable` separates a system without SHA-256 from a hash that failed later, so Finish can
// choose the matching error.
struct Sha256Stream::Impl {
  BCRYPT_HASH_HANDLE h = nullptr;
  NTSTATUS status = 0;
  bool unavailable = false;
};

// A constructor cannot return an error, so a failure is stored here and comes out of Finish.
// Update does nothing in the meantime.
Sha256Stream::Sha256Stream() : impl_(new Impl) {
  const Provider& p = Sha256Provider();
  impl_->unavailable = !p.handle;
  impl_->status =
      p.handle ? BCryptCreateHash(p.handle, &impl_->h, nullptr, 0, nullptr, 0, 0) : p.status;
  if (!Ok(impl_->status)) impl_->h = nullptr;
}
Sha256Stream::~Sha256Stream() {
  if (impl_->h) BCryptDestroyHash(impl_->h);
  delete impl_;
}
void Sha256Stream::Update(ByteView data) {
  while (impl_->h && Ok(impl_->status) && !data.empty()) {
    // Pieces of at most 1 GiB fit ULONG, so data of any size can be passed. The first failure ends
    // the loop and stays in `status`, which also blocks later updates.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(data.size(), 1u << 30));
    impl_->status = BCryptHashData(impl_->h, const_cast<PUCHAR>(data.data()), n, 0);
    data = data.subspan(n);
  }
}
Result<Digest32> Sha256Stream::Finish() {
  if (impl_->unavailable) return Unavailable("SHA-256", impl_->status);
  if (!impl_->h) return Fail("SHA-256", impl_->status);
  if (!Ok(impl_->status)) return Fail("SHA-256", impl_->status);
  Digest32 out;
  NTSTATUS s = BCryptFinishHash(impl_->h, out.data(), 32, 0);
  BCryptDestroyHash(impl_->h);
  // Clearing the handle keeps the destructor from destroying it twice, turns later updates into
  // no-ops and makes a second Finish fail.
  impl_->h = nullptr;
  if (!Ok(s)) return Fail("SHA-256", s);
  return out;
}

Result<Digest32> X25519(ByteView scalar, ByteView point) {
  if (scalar.size() != 32 || point.size() != 32) return Error::New("X25519: keys must be 32 bytes");
  // The first call pays for the search for the byte order; later calls reuse its result. If no
  // order worked, the stored error is returned.
  const X25519Layout& layout = Layout();
  if (!layout.known) return layout.error;
  return X25519Raw(scalar.data(), point.data(), layout);
}

Result<Bytes> ChaCha20Poly1305Seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
  return ChaCha(true, key, nonce, aad, plaintext);
}
Result<Bytes> ChaCha20Poly1305Open(ByteView key, ByteView nonce, ByteView aad,
                                   ByteView ciphertext) {
  return ChaCha(false, key, nonce, aad, ciphertext);
}

Result<Bytes> Aes256CbcEncrypt(ByteView key, ByteView iv, ByteView plaintext) {
  return AesCbc(true, key, iv, plaintext);
}
Result<Bytes> Aes256CbcDecrypt(ByteView key, ByteView iv, ByteView ciphertext) {
  return AesCbc(false, key, iv, ciphertext);
}

}  // namespace korvix::crypto
