// Keccak-f[1600] and the FIPS 202 functions built on it (SHA3-256, SHA3-512, SHAKE128/256).
#include <cstring>

#include "support/crypto/crypto.h"

namespace korvix::crypto {
namespace {

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Rho offsets and pi lane order, walked from lane 1 along the pi permutation.
constexpr int kRhoPiLane[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};
// The walk moves lane 1 to lane 10 rotated by 1, the old lane 10 to lane 7 rotated by 3, and so on
// back to lane 1. Lane 0 stays put, hence 24 entries for 25 lanes.
constexpr int kRhoPiRot[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                               27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};

// n must be 1 to 63, since a shift by 64 would be undefined; the callers pass 1 or a table entry.
inline std::uint64_t Rotl(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

void KeccakF1600(std::array<std::uint64_t, 25>& st) {
  std::uint64_t bc[5];
  for (int round = 0; round < 24; ++round) {
    for (int i = 0; i < 5; ++i) bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
    for (int i = 0; i < 5; ++i) {
      // Theta mixes the parities of the two neighbouring columns into each lane. All five parities
      // are taken first, because the XOR below changes them.
      std::uint64_t t = bc[(i + 4) % 5] ^ Rotl(bc[(i + 1) % 5], 1);
      for (int j = 0; j < 25; j += 5) st[j + i] ^= t;
    }
    std::uint64_t t = st[1];
    for (int i = 0; i < 24; ++i) {
      int j = kRhoPiLane[i];
      std::uint64_t next = st[j];
      st[j] = Rotl(t, kRhoPiRot[i]);
      t = next;
    }
    for (int j = 0; j < 25; j += 5) {
      // Chi reads two other lanes of the same row, so the row is copied before it is overwritten.
      for (int i = 0; i < 5; ++i) bc[i] = st[j + i];
      for (int i = 0; i < 5; ++i) st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
    }
    st[0] ^= kRoundConstants[round];
  }
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Starting at the highest byte leaves p[0] lowest on any machine, which is the order XorByte and
  // GetByte use.
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

inline void XorByte(std::array<std::uint64_t, 25>& s, std::size_t i, std::uint8_t v) {
  s[i / 8] ^= static_cast<std::uint64_t>(v) << (8 * (i % 8));
}
inline std::uint8_t GetByte(const std::array<std::uint64_t, 25>& s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i / 8] >> (8 * (i % 8)));
}

// XORs `in` into the state from byte `pos`, permuting at each full block; returns the new pos.
std::size_t AbsorbInto(std::array<std::uint64_t, 25>& s, std::size_t rate, std::size_t pos,
                       ByteView in) {
  std::size_t i = 0;
  while (i < in.size()) {
    // A whole lane is taken at once only when pos is lane-aligned. The rates in use, 72, 136 and
    // 168, are multiples of 8, so such a step cannot jump over pos == rate.
    if (pos % 8 == 0 && in.size() - i >= 8) {
      s[pos / 8] ^= Load64(in.data() + i);
      i += 8;
      pos += 8;
    } else {
      XorByte(s, pos++, in[i++]);
    }
    // A full block is permuted at once, so the returned pos is below rate and the padding that
    // follows has room.
    if (pos == rate) {
      KeccakF1600(s);
      pos = 0;
    }
  }
  return pos;
}

// One-shot sponge with the given rate and domain byte.
void Sponge(std::size_t rate, std::uint8_t domain, ByteView in, std::uint8_t* out,
            std::size_t len) {
  std::array<std::uint64_t, 25> s{};
  std::size_t pos = AbsorbInto(s, rate, 0, in);
  XorByte(s, pos, domain);
  // When pos is rate - 1, both padding values fall in one byte and XOR merges them, for example
  // 0x06 and 0x80 into 0x86.
  XorByte(s, rate - 1, 0x80);
  KeccakF1600(s);
  pos = 0;
  for (std::size_t i = 0; i < len; ++i) {
    if (pos == rate) {
      KeccakF1600(s);
      pos = 0;
    }
    out[i] = GetByte(s, pos++);
  }
  SecureZero(s.data(), sizeof(s));
}

}  // namespace

Digest32 Sha3_256(ByteView data) {
  Digest32 d;
  // The rate is the 200-byte state less twice the digest length: 200 - 64 = 136 here, and 200 -
  // 128 = 72 for Sha3_512.
  Sponge(136, 0x06, data, d.data(), d.size());
  return d;
}

Digest64 Sha3_512(ByteView data) {
  Digest64 d;
  Sponge(72, 0x06, data, d.data(), d.size());
  return d;
}

Bytes Shake128(ByteView data, std::size_t length) {
  Bytes out(length);
  Sponge(168, 0x1f, data, out.data(), length);
  return out;
}

Bytes Shake256(ByteView data, std::size_t length) {
  Bytes out(length);
  // Sha3_256 has the same rate, so the domain byte is what keeps the two outputs apart for equal
  // input.
  Sponge(136, 0x1f, data, out.data(), length);
  return out;
}

Shake::Shake(Kind kind) : rate_(kind == Kind::k128 ? 168 : 136) {}

Shake::~Shake() { SecureZero(state_.data(), sizeof(state_)); }

void Shake::Absorb(ByteView data) {
  // Input after the first Squeeze is dropped without an error, as the padding is already in the
  // state.
  if (squeezing_) return;
  pos_ = AbsorbInto(state_, rate_, pos_, data);
}

void Shake::Squeeze(std::span<std::uint8_t> out) {
  // The first call pads and closes the input, even when out is empty; later calls carry on from
  // pos_, so the pieces join into one stream.
  if (!squeezing_) {
    XorByte(state_, pos_, 0x1f);
    XorByte(state_, rate_ - 1, 0x80);
    KeccakF1600(state_);
    pos_ = 0;
    squeezing_ = true;
  }
  for (auto& b : out) {
    if (pos_ == rate_) {
      KeccakF1600(state_);
      pos_ = 0;
    }
    b = GetByte(state_, pos_++);
  }
}

}  // namespace korvix::crypto
