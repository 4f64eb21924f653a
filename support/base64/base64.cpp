/*
 * Encodes bytes to base64 and decodes them again, for the standard and the URL alphabet, each with
 * or without padding. An Encoding holds its alphabet and a reverse table built from it once, which
 * Encode() and Decode() only read. Decode() skips line breaks, and a strict encoding also refuses
 * leftover bits that are not zero. Errors name the byte offset in the input. The four accessors at
 * the end hand out shared instances made on first use.
 */
#include "support/base64/base64.h"

#include <cstring>

namespace korvix::base64 {
namespace {

// Lies outside the valid digit values 0 to 63, so it cannot be mistaken for one.
constexpr unsigned char kInvalid = 0xFF;

bool IsLineBreak(unsigned char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string CorruptInputMessage(long long offset) {
  return "illegal base64 data at input byte " + std::to_string(offset);
}

Encoding::Encoding(std::string_view alphabet, int pad, bool strict)
    : alphabet_(alphabet), pad_(pad), strict_(strict) {
  std::memset(decode_, kInvalid, sizeof(decode_));
  for (std::size_t i = 0; i < alphabet_.size() && i < 64; ++i) {
    decode_[static_cast<unsigned char>(alphabet_[i])] = static_cast<unsigned char>(i);
  }
}

// Without padding, the rest is rounded up to whole characters: 5 bytes give 4 + (2 * 8 + 5) / 6 =
// 7. With padding, each started group counts as 4 characters, so 5 bytes give 8.
std::size_t Encoding::EncodedLen(std::size_t n) const {
  if (pad_ == kNoPadding) return n / 3 * 4 + (n % 3 * 8 + 5) / 6;
  return (n + 2) / 3 * 4;
}

std::string Encoding::Encode(std::string_view data) const {
  std::string out;
  out.reserve(EncodedLen(data.size()));
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    // Three bytes form one 24-bit number that is read as four 6-bit indexes: "Man" becomes "TWFu".
    unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8 | p[i + 2];
    out.push_back(alphabet_[v >> 18 & 0x3F]);
    out.push_back(alphabet_[v >> 12 & 0x3F]);
    out.push_back(alphabet_[v >> 6 & 0x3F]);
    out.push_back(alphabet_[v & 0x3F]);
  }
  // One leftover byte gives two characters and two give three; the missing low bits are zero, and
  // padding fills the group up to four.
  std::size_t rem = n - i;
  if (rem == 0) return out;
  unsigned v = unsigned(p[i]) << 16;
  if (rem == 2) v |= unsigned(p[i + 1]) << 8;
  out.push_back(alphabet_[v >> 18 & 0x3F]);
  out.push_back(alphabet_[v >> 12 & 0x3F]);
  if (rem == 2) {
    out.push_back(alphabet_[v >> 6 & 0x3F]);
    if (pad_ != kNoPadding) out.push_back(static_cast<char>(pad_));
  } else if (pad_ != kNoPadding) {
    out.push_back(static_cast<char>(pad_));
    out.push_back(static_cast<char>(pad_));
  }
  return out;
}

// Decodes quantum by quantum with the exact rules (and error offsets) of Go's decodeQuantum.
Result<std::string> Encoding::Decode(std::string_view text) const {
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  const long long len = static_cast<long long>(text.size());
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  long long si = 0;
  auto corrupt = [](long long at) { return Error::New(CorruptInputMessage(at)); };
  while (si < len) {
    unsigned char dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    bool trailing_garbage = false;
    long long garbage_at = 0;
    for (int j = 0; j < 4; ++j) {
      if (si == len) {
        // The input ended between groups, possibly after trailing line breaks, so the result is
        // complete.
        if (j == 0) return out;
        // A single character carries only 6 bits, too few for a byte, and with padding in use a
        // short group must have its pad characters.
        if (j == 1 || pad_ != kNoPadding) return corrupt(si - j);
        dlen = j;
        break;
      }
      unsigned char in = src[si];
      ++si;
      unsigned char v = decode_[in];
      if (v != kInvalid) {
        dbuf[j] = v;
        continue;
      }
      if (IsLineBreak(in)) {
        // Cancels the loop's increment, so a line break takes no place in the group.
        --j;
        continue;
      }
      if (pad_ == kNoPadding || in != static_cast<unsigned char>(pad_)) return corrupt(si - 1);
      // Padding: the end of the data.
      if (j == 0 || j == 1) return corrupt(si - 1);
      if (j == 2) {
        // A second pad character must follow, line breaks aside.
        while (si < len && IsLineBreak(src[si])) ++si;
        if (si == len) return corrupt(len);
        if (src[si] != static_cast<unsigned char>(pad_)) return corrupt(si - 1);
        ++si;
      }
      while (si < len && IsLineBreak(src[si])) ++si;
      // Only recorded here: the last group is still checked first, so an error from the strict
      // test takes precedence over this offset.
      if (si < len) {
        trailing_garbage = true;
        garbage_at = si;
      }
      dlen = j;
      break;
    }
    unsigned val =
        unsigned(dbuf[0]) << 18 | unsigned(dbuf[1]) << 12 | unsigned(dbuf[2]) << 6 | dbuf[3];
    unsigned char b0 = val >> 16 & 0xFF, b1 = val >> 8 & 0xFF, b2 = val & 0xFF;
    switch (dlen) {
      case 4:
        out.push_back(static_cast<char>(b0));
        out.push_back(static_cast<char>(b1));
        out.push_back(static_cast<char>(b2));
        break;
      case 3:
        if (strict_ && b2 != 0) return corrupt(si - 1);
        out.push_back(static_cast<char>(b0));
        out.push_back(static_cast<char>(b1));
        break;
      case 2:
        // Two characters hold 12 bits, of which 8 are used. "QQ==" leaves zeros and gives "A";
        // "QR==" leaves b1 at 0x10, so a strict encoding refuses it at offset 2.
        if (strict_ && (b1 != 0 || b2 != 0)) return corrupt(si - 2);
        out.push_back(static_cast<char>(b0));
        break;
      default:
        break;
    }
    if (trailing_garbage) return corrupt(garbage_at);
  }
  return out;
}

const Encoding& Std() {
  static const Encoding e("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", '=');
  return e;
}
const Encoding& RawStd() {
  // Derived from Std(), so the two share one alphabet, and the call makes sure that Std() exists
  // first.
  static const Encoding e(Std().WithPadding(Encoding::kNoPadding));
  return e;
}
const Encoding& Url() {
  static const Encoding e("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", '=');
  return e;
}
const Encoding& RawUrl() {
  static const Encoding e(Url().WithPadding(Encoding::kNoPadding));
  return e;
}

}  // namespace korvix::base64
