// ML-KEM-768 from FIPS 203. Coefficients are kept fully reduced in [0, q). Every step that
// touches a secret (sampling from the PRF, NTT arithmetic, compression, the re-encryption
// compare and the final select) uses only multiplications, shifts and masks: no branch, table
// index or division depends on secret data. Matrix sampling works on the public seed rho.
#include "support/crypto/mlkem.h"

#include <cstring>

namespace korvix::crypto::mlkem768 {
namespace {

constexpr int kK = 3;
constexpr int kN = 256;
constexpr std::uint32_t kQ = 3329;
// Bits kept per coefficient of u and v. A ciphertext is 3 * 320 bytes for u and 128 for v, 1088 in
// all.
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kPolyBytes = 384;

using Poly = std::array<std::uint16_t, kN>;
using Vec = std::array<Poly, kK>;

// floor(2^36 / q): Barrett reduction for values below 2^24.
constexpr std::uint64_t kBarrett = 20642678;

// x mod q for x < 2^24, without division.
inline std::uint16_t Reduce(std::uint32_t x) {
  // The rounded-down constant can make t one too small, never too large. For x = 3329, t is 0 and
  // r is 3329, so the masked step takes q off once more and returns 0.
  std::uint32_t t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * kBarrett) >> 36);
  std::uint32_t r = x - t * kQ;            // in [0, 2q)
  std::uint32_t over = r - kQ;             // wraps when r < q
  std::uint32_t mask = 0u - (over >> 31);  // all ones when r < q
  return static_cast<std::uint16_t>((r & mask) | (over & ~mask));
}

// floor(x / q) for x < 2^24, without division.
inline std::uint32_t DivQ(std::uint32_t x) {
  std::uint32_t t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(x) * kBarrett) >> 36);
  std::uint32_t r = x - t * kQ;
  std::uint32_t ge = 1u ^ ((r - kQ) >> 31);  // 1 when r >= q
  return t + ge;
}

inline std::uint16_t Add(std::uint16_t a, std::uint16_t b) { return Reduce(std::uint32_t{a} + b); }
inline std::uint16_t Sub(std::uint16_t a, std::uint16_t b) {
  // Adding q first keeps the value from going below zero: 0 - 1 becomes 3328.
  return Reduce(std::uint32_t{a} + kQ - b);
}
// The largest product, 3328 * 3328 = 11075584, is below the 2^24 limit of Reduce.
inline std::uint16_t Mul(std::uint16_t a, std::uint16_t b) { return Reduce(std::uint32_t{a} * b); }

// Runs at compile time to fill kTables, so the division here does not touch a secret.
constexpr std::uint16_t PowMod(std::uint32_t base, std::uint32_t exp) {
  std::uint32_t r = 1;
  for (std::uint32_t i = 0; i < exp; ++i) r = r * base % kQ;
  return static_cast<std::uint16_t>(r);
}
constexpr std::uint32_t BitRev7(std::uint32_t i) {
  std::uint32_t r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}
struct Tables {
  std::array<std::uint16_t, 128> zetas{};
  std::array<std::uint16_t, 128> gammas{};
};
constexpr Tables MakeTables() {
  Tables t;
  for (std::uint32_t i = 0; i < 128; ++i) {
    t.zetas[i] = PowMod(17, BitRev7(i));
    t.gammas[i] = PowMod(17, 2 * BitRev7(i) + 1);
  }
  return t;
}
constexpr Tables kTables = MakeTables();

// Stops at blocks of two, so the result is 128 polynomials of degree one, not 256 separate values.
// The layers use 1 + 2 + ... + 64 = 127 factors, zetas[1] to zetas[127], in order.
void Ntt(Poly& f) {
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      std::uint16_t zeta = kTables.zetas[i++];
      for (int j = start; j < start + len; ++j) {
        std::uint16_t t = Mul(zeta, f[j + len]);
        // Written before f[j], since both formulas need the old f[j].
        f[j + len] = Sub(f[j], t);
        f[j] = Add(f[j], t);
      }
    }
  }
}

void InvNtt(Poly& f) {
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      std::uint16_t zeta = kTables.zetas[i--];
      for (int j = start; j < start + len; ++j) {
        std::uint16_t t = f[j];
        f[j] = Add(t, f[j + len]);
        // Taking upper minus lower supplies the sign that lets the forward zetas, read backwards
        // from 127, serve in place of their inverses.
        f[j + len] = Mul(zeta, Sub(f[j + len], t));
      }
    }
  }
  // Each of the seven layers doubles the values, and 3303 is the inverse of 128: 128 * 3303 =
  // 422784 = 127 * 3329 + 1.
  for (auto& c : f) c = Mul(c, 3303);
}

// h += f * g in the NTT domain.
void MulAcc(Poly& h, const Poly& f, const Poly& g) {
  // Each pair is a polynomial a0 + a1 X, multiplied modulo X^2 - gammas[i], so the a1 * b1 term
  // folds back into c0. The product is added to h, so a fresh sum has to start from zero.
  for (int i = 0; i < 128; ++i) {
    std::uint16_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    std::uint16_t c0 = Add(Mul(a0, b0), Mul(Mul(a1, b1), kTables.gammas[i]));
    std::uint16_t c1 = Add(Mul(a0, b1), Mul(a1, b0));
    h[2 * i] = Add(h[2 * i], c0);
    h[2 * i + 1] = Add(h[2 * i + 1], c1);
  }
}

void PolyAdd(Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) a[i] = Add(a[i], b[i]);
}

// ByteEncode_12.
void Encode12(const Poly& f, std::uint8_t* out) {
  for (int i = 0; i < kN / 2; ++i) {
    // Two 12-bit values fill three bytes: 0x123 and 0x456 become 23 61 45.
    std::uint16_t a = f[2 * i], b = f[2 * i + 1];
    out[3 * i] = static_cast<std::uint8_t>(a);
    out[3 * i + 1] = static_cast<std::uint8_t>((a >> 8) | (b << 4));
    out[3 * i + 2] = static_cast<std::uint8_t>(b >> 4);
  }
}

// ByteDecode_12, reducing mod q. Returns false when some coefficient was >= q (constant time).
bool Decode12(const std::uint8_t* in, Poly& f) {
  std::uint32_t bad = 0;
  for (int i = 0; i < kN / 2; ++i) {
    std::uint32_t a = in[3 * i] | (std::uint32_t{in[3 * i + 1]} & 0x0f) << 8;
    std::uint32_t b = (in[3 * i + 1] >> 4) | std::uint32_t{in[3 * i + 2]} << 4;
    // kQ - 1 - a wraps and sets the top bit just when a >= q. The coefficients are reduced either
    // way, so f stays in range even when the result is false.
    bad |= ((kQ - 1 - a) >> 31) | ((kQ - 1 - b) >> 31);
    f[2 * i] = Reduce(a);
    f[2 * i + 1] = Reduce(b);
  }
  return bad == 0;
}

// Compress_d then ByteEncode_d, for d in {1, 4, 10}.
void CompressEncode(const Poly& f, int d, std::uint8_t* out) {
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t o = 0;
  for (int i = 0; i < kN; ++i) {
    // Adding q / 2 rounds to nearest, and the mask wraps the top step to 0. With d = 1, 832 gives
    // 0, 833 to 2496 give 1, and 2497 gives 2, which is masked to 0.
    std::uint32_t y = DivQ((std::uint32_t{f[i]} << d) + kQ / 2) & ((1u << d) - 1);
    acc |= y << bits;
    bits += d;
    while (bits >= 8) {
      out[o++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

// ByteDecode_d then Decompress_d.
void DecodeDecompress(const std::uint8_t* in, int d, Poly& f) {
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t p = 0;
  for (int i = 0; i < kN; ++i) {
    while (bits < d) {
      acc |= std::uint32_t{in[p++]} << bits;
      bits += 8;
    }
    std::uint32_t y = acc & ((1u << d) - 1);
    acc >>= d;
    bits -= d;
    // Rounds y * q / 2^d to nearest. The result stays below q: for d = 10 the largest y, 1023,
    // gives 3326.
    f[i] = static_cast<std::uint16_t>((y * kQ + (1u << (d - 1))) >> d);
  }
}

// SampleNTT from rho || j || i (public input; rejection sampling may branch).
void SampleNtt(const std::uint8_t* rho, std::uint8_t j, std::uint8_t i, Poly& a) {
  Shake xof(Shake::Kind::k128);
  std::uint8_t seed[34];
  std::memcpy(seed, rho, 32);
  seed[32] = j;
  seed[33] = i;
  xof.Absorb(ByteView(seed, sizeof(seed)));
  int n = 0;
  // Holds one SHAKE128 block. 168 is a multiple of 3, so no candidate pair is split between reads,
  // and a block gives at most 112 coefficients.
  std::uint8_t buf[168];
  while (n < kN) {
    xof.Squeeze(std::span<std::uint8_t>(buf, sizeof(buf)));
    for (std::size_t p = 0; p + 3 <= sizeof(buf) && n < kN; p += 3) {
      std::uint16_t d1 = buf[p] | static_cast<std::uint16_t>((buf[p + 1] & 0x0f) << 8);
      std::uint16_t d2 = (buf[p + 1] >> 4) | static_cast<std::uint16_t>(buf[p + 2] << 4);
      if (d1 < kQ) a[n++] = d1;
      // n is tested again because d1 may just have filled the last slot.
      if (d2 < kQ && n < kN) a[n++] = d2;
    }
  }
}

// SamplePolyCBD_2 of PRF_2(s, b).
void SampleCbd(const std::uint8_t* s, std::uint8_t b, Poly& f) {
  std::uint8_t in[33];
  std::memcpy(in, s, 32);
  in[32] = b;
  Bytes buf = Shake256(ByteView(in, sizeof(in)), 128);
  for (int i = 0; i < kN / 2; ++i) {
    std::uint8_t byte = buf[i];
    for (int h = 0; h < 2; ++h) {
      std::uint32_t bitsv = byte >> (4 * h);
      std::uint32_t x = (bitsv & 1) + ((bitsv >> 1) & 1);
      std::uint32_t y = ((bitsv >> 2) & 1) + ((bitsv >> 3) & 1);
      // Two bits minus two bits lies in -2 to 2, and adding q avoids a negative number: bits 1100
      // give 0 - 2, stored as 3327.
      f[2 * i + h] = Reduce(x + kQ - y);
    }
  }
  SecureZero(buf.data(), buf.size());
  SecureZero(in, sizeof(in));
}

struct Matrix {
  std::array<Vec, kK> a;  // a[i][j] = SampleNTT(rho || j || i)
};
void ExpandMatrix(const std::uint8_t* rho, Matrix& m) {
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j)
      SampleNtt(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i), m.a[i][j]);
}

template <class T>
void Wipe(T& v) {
  SecureZero(&v, sizeof(v));
}

// K-PKE.Encrypt with an already decoded key. Writes kCiphertextSize bytes.
void PkeEncrypt(const Vec& t_hat, const Matrix& m, const std::uint8_t* msg, const std::uint8_t* r,
                std::uint8_t* out) {
  Vec y{}, e1{}, u{};
  Poly e2{}, v{}, mu{};
  std::uint8_t n = 0;
  // n makes each PRF input differ: 0 to 2 for y, 3 to 5 for e1 and 6 for e2. Reusing a value would
  // make two of these polynomials equal.
  for (int i = 0; i < kK; ++i) SampleCbd(r, n++, y[i]);
  for (int i = 0; i < kK; ++i) SampleCbd(r, n++, e1[i]);
  SampleCbd(r, n, e2);
  for (auto& p : y) Ntt(p);
  for (int i = 0; i < kK; ++i) {
    u[i].fill(0);
    // The indices are swapped against KeyGen, as encryption uses the transposed matrix.
    for (int j = 0; j < kK; ++j) MulAcc(u[i], m.a[j][i], y[j]);
    InvNtt(u[i]);
    PolyAdd(u[i], e1[i]);
  }
  v.fill(0);
  for (int j = 0; j < kK; ++j) MulAcc(v, t_hat[j], y[j]);
  InvNtt(v);
  PolyAdd(v, e2);
  for (int i = 0; i < kN; ++i) {
    std::uint16_t bit = (msg[i / 8] >> (i % 8)) & 1;
    // A 1 bit becomes 1665, about q / 2 and so as far from 0 as possible, which lets decryption
    // round the noise away.
    mu[i] = static_cast<std::uint16_t>(bit * ((kQ + 1) / 2));
  }
  PolyAdd(v, mu);
  for (int i = 0; i < kK; ++i) CompressEncode(u[i], kDu, out + i * 32 * kDu);
  CompressEncode(v, kDv, out + kK * 32 * kDu);
  Wipe(y), Wipe(e1), Wipe(u), Wipe(e2), Wipe(v), Wipe(mu);
}

bool DecodeEk(const std::uint8_t* ek, Vec& t_hat) {
  bool ok = true;
  for (int i = 0; i < kK; ++i) ok &= Decode12(ek + i * kPolyBytes, t_hat[i]);
  return ok;
}

}  // namespace

KeyPair::~KeyPair() {
  // An empty key has nothing to wipe.
  if (!decapsulation_key.empty()) SecureZero(decapsulation_key.data(), decapsulation_key.size());
}

// d and z must each hold 32 bytes. The same seeds and variant give the same key pair, so fresh
// randomness is up to the caller.
KeyPair KeyGen(ByteView d, ByteView z, KeyGenVariant variant) {
  std::uint8_t gin[33];
  std::memcpy(gin, d.data(), 32);
  gin[32] = kK;
  Digest64 g = Sha3_512(ByteView(gin, variant == KeyGenVariant::kFinal ? 33 : 32));
  const std::uint8_t* rho = g.data();
  const std::uint8_t* sigma = g.data() + 32;
  Matrix m;
  ExpandMatrix(rho, m);
  Vec s{}, e{}, t{};
  std::uint8_t n = 0;
  for (int i = 0; i < kK; ++i) SampleCbd(sigma, n++, s[i]);
  for (int i = 0; i < kK; ++i) SampleCbd(sigma, n++, e[i]);
  for (auto& p : s) Ntt(p);
  for (auto& p : e) Ntt(p);
  for (int i = 0; i < kK; ++i) {
    // Builds t = A * s + e wholly in the NTT domain. The keys store t and s in that form, so
    // encryption and decryption do not transform them again.
    t[i] = e[i];
    for (int j = 0; j < kK; ++j) MulAcc(t[i], m.a[i][j], s[j]);
  }
  KeyPair kp;
  kp.encapsulation_key.resize(kEncapsulationKeySize);
  for (int i = 0; i < kK; ++i) Encode12(t[i], kp.encapsulation_key.data() + i * kPolyBytes);
  std::memcpy(kp.encapsulation_key.data() + kK * kPolyBytes, rho, 32);
  kp.decapsulation_key.resize(kDecapsulationKeySize);
  // Layout of the 2400 bytes: s (1152), the encapsulation key (1184), its SHA3-256 hash (32) and z
  // (32). Decapsulate reads by these offsets.
  std::uint8_t* dk = kp.decapsulation_key.data();
  for (int i = 0; i < kK; ++i) Encode12(s[i], dk + i * kPolyBytes);
  std::memcpy(dk + kK * kPolyBytes, kp.encapsulation_key.data(), kEncapsulationKeySize);
  Digest32 h = Sha3_256(kp.encapsulation_key);
  std::memcpy(dk + kK * kPolyBytes + kEncapsulationKeySize, h.data(), 32);
  std::memcpy(dk + kK * kPolyBytes + kEncapsulationKeySize + 32, z.data(), 32);
  Wipe(s), Wipe(e), Wipe(t), Wipe(g), Wipe(gin);
  return kp;
}

Result<Encapsulation> Encapsulate(ByteView ek, ByteView msg) {
  if (ek.size() != kEncapsulationKeySize || msg.size() != 32)
    return Error::New("ML-KEM-768: bad encapsulation key or message length");
  Vec t_hat;
  if (!DecodeEk(ek.data(), t_hat))
    return Error::New("ML-KEM-768: encapsulation key fails the modulus check");
  Matrix m;
  ExpandMatrix(ek.data() + kK * kPolyBytes, m);
  // Hashing the key along with msg ties the shared secret to this key. The first half of g is the
  // secret and the second half seeds the noise, so the ciphertext depends only on ek and msg and
  // Decapsulate can rebuild it.
  Digest32 h = Sha3_256(ek);
  std::uint8_t gin[64];
  std::memcpy(gin, msg.data(), 32);
  std::memcpy(gin + 32, h.data(), 32);
  Digest64 g = Sha3_512(ByteView(gin, sizeof(gin)));
  Encapsulation out;
  std::memcpy(out.shared_secret.data(), g.data(), 32);
  out.ciphertext.resize(kCiphertextSize);
  PkeEncrypt(t_hat, m, msg.data(), g.data() + 32, out.ciphertext.data());
  Wipe(g), Wipe(gin);
  return out;
}

Result<Digest32> Decapsulate(ByteView dk, ByteView c) {
  if (dk.size() != kDecapsulationKeySize || c.size() != kCiphertextSize)
    return Error::New("ML-KEM-768: bad decapsulation key or ciphertext length");
  const std::uint8_t* dk_pke = dk.data();
  const std::uint8_t* ek = dk.data() + kK * kPolyBytes;
  const std::uint8_t* h = ek + kEncapsulationKeySize;
  const std::uint8_t* z = h + 32;
  Digest32 hek = Sha3_256(ByteView(ek, kEncapsulationKeySize));
  if (std::memcmp(hek.data(), h, 32) != 0)
    return Error::New("ML-KEM-768: decapsulation key fails the hash check");
  Vec t_hat;
  if (!DecodeEk(ek, t_hat))
    return Error::New("ML-KEM-768: decapsulation key holds a bad encapsulation key");

  // K-PKE.Decrypt.
  Vec s_hat, u;
  Poly v, w{};
  for (int i = 0; i < kK; ++i) Decode12(dk_pke + i * kPolyBytes, s_hat[i]);
  for (int i = 0; i < kK; ++i) DecodeDecompress(c.data() + i * 32 * kDu, kDu, u[i]);
  DecodeDecompress(c.data() + kK * 32 * kDu, kDv, v);
  for (auto& p : u) Ntt(p);
  for (int i = 0; i < kK; ++i) MulAcc(w, s_hat[i], u[i]);
  InvNtt(w);
  for (int i = 0; i < kN; ++i) w[i] = Sub(v[i], w[i]);
  std::uint8_t gin[64] = {};
  // w holds the message bits plus noise, and compression to one bit rounds each coefficient back
  // to 0 or 1.
  CompressEncode(w, 1, gin);
  std::memcpy(gin + 32, h, 32);
  Digest64 g = Sha3_512(ByteView(gin, sizeof(gin)));

  // Implicit rejection value J(z || c).
  Bytes jin(32 + kCiphertextSize);
  std::memcpy(jin.data(), z, 32);
  std::memcpy(jin.data() + 32, c.data(), kCiphertextSize);
  // Computed on every call, whether or not the ciphertexts match, so the work done is the same in
  // both cases.
  Bytes k_bar = Shake256(jin, 32);

  Matrix m;
  ExpandMatrix(ek + kK * kPolyBytes, m);
  std::array<std::uint8_t, kCiphertextSize> c2;
  // Encrypts the recovered message again with the randomness derived from it, which reproduces c
  // when c was made by Encapsulate for this key.
  PkeEncrypt(t_hat, m, gin, g.data() + 32, c2.data());
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < kCiphertextSize; ++i) diff |= static_cast<std::uint8_t>(c[i] ^ c2[i]);
  // mask = 0xff when the ciphertexts are equal.
  std::uint8_t mask = static_cast<std::uint8_t>((static_cast<std::uint32_t>(diff) - 1) >> 8);
  Digest32 out;
  for (int i = 0; i < 32; ++i)
    out[i] =
        static_cast<std::uint8_t>((g[i] & mask) | (k_bar[i] & static_cast<std::uint8_t>(~mask)));
  Wipe(s_hat), Wipe(u), Wipe(v), Wipe(w), Wipe(gin), Wipe(g), Wipe(c2);
  SecureZero(k_bar.data(), k_bar.size());
  // Only z, the first 32 bytes, is secret; the rest of jin is the ciphertext.
  SecureZero(jin.data(), 32);
  return out;
}

}  // namespace korvix::crypto::mlkem768
