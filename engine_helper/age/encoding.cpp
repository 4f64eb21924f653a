/*
 * Turns the text encodings of age files and keys into bytes, rejecting input that is not
 * canonical. DecodeUnpadded does the Base64 work for both callers: DecodeBase64Raw passes a whole
 * text, DecodeArmor one line at a time after taking off its padding. Bech32Decode stands apart,
 * verifying a checksum before it regroups 5-bit values into bytes. Both bit loops collect bits in
 * an accumulator, emit a byte once eight are there and demand that the rest be zero. Nothing is
 * shared between calls.
 */
#include "engine_helper/age/encoding.h"

#include <array>

#include "support/text/text.h"

namespace korvix::age {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Built at compile time. Entries of -1 mark bytes outside the alphabet, which is how "=", CR and
// LF get rejected.
constexpr std::array<std::int8_t, 256> MakeBase64Table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i)
    t[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kBase64Table = MakeBase64Table();

// Appends the decoding of `text` (no padding). False on a bad character, a length of 4n+1 or
// non-zero unused bits.
bool DecodeUnpadded(std::string_view text, crypto::Bytes& out) {
  // One character over a multiple of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    std::int8_t v = kBase64Table[static_cast<unsigned char>(c)];
    if (v < 0) return false;
    // "Zm8" has the values 25, 38 and 60: 18 bits that give 0x66, 0x6F and a rest of 00. "Zm9"
    // ends in 61, leaves 01 and is refused at the end.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return acc == 0;  // the bits left over must be zero
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::string_view kBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view kEnd = "-----END AGE ENCRYPTED FILE-----";

constexpr std::string_view kBech32Charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Computes the 30-bit Bech32 checksum state over 5-bit values; a valid sequence, checksum
// included, ends at 1.
std::uint32_t Bech32Polymod(const std::vector<std::uint8_t>& values) {
  static constexpr std::uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                            0x2a1462b3};
  std::uint32_t chk = 1;
  for (std::uint8_t v : values) {
    std::uint32_t top = chk >> 25;
    // The mask drops the five bits saved in `top`, so the shifted state stays within 30 bits.
    chk = (chk & 0x1ffffff) << 5 ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= kGen[i];
  }
  return chk;
}

}  // namespace

std::optional<crypto::Bytes> DecodeBase64Raw(std::string_view text) {
  crypto::Bytes out;
  out.reserve(text.size() * 3 / 4);
  if (!DecodeUnpadded(text, out)) return std::nullopt;
  return out;
}

Result<crypto::Bytes> DecodeArmor(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
  // Reads the next line without its LF or CR LF; `had_eol` tells whether it ended in one.
  auto next_line = [&](std::string_view& line, bool& had_eol) -> bool {
    if (pos >= text.size()) return false;
    std::size_t nl = text.find('\n', pos);
    had_eol = nl != std::string_view::npos;
    std::size_t end = had_eol ? nl : text.size();
    line = text.substr(pos, end - pos);
    pos = had_eol ? nl + 1 : text.size();
    // A CR without an LF behind it stays in the line and makes it fail.
    if (had_eol && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  };
  std::string_view line;
  bool eol = false;
  if (!next_line(line, eol) || line != kBegin || !eol) return Error::New("missing begin line");
  crypto::Bytes out;
  bool final_seen = false;  // a short or padded line must be the last before the end line
  while (true) {
    if (!next_line(line, eol)) return Error::New("missing end line");
    // Tested before `eol`, because the end line may finish the text without a line break.
    if (line == kEnd) break;
    if (!eol) return Error::New("missing end line");
    if (final_seen) return Error::New("data after the last line");
    if (line.empty() || line.size() > 64) return Error::New("bad line length");
    if (line.size() % 4 != 0) return Error::New("line is not padded");
    // Stops at two; a third "=" stays in the body and is refused below. "Zm8=" gives one pad and
    // the body "Zm8".
    std::size_t pad = 0;
    while (pad < 2 && line[line.size() - 1 - pad] == '=') ++pad;
    std::string_view body = line.substr(0, line.size() - pad);
    if (body.find('=') != std::string_view::npos) return Error::New("misplaced padding");
    if (pad > 0 && body.size() % 4 != 4 - pad) return Error::New("misplaced padding");
    // Lines can be decoded separately: 64 characters make exactly 48 bytes, so no bits carry over.
    if (!DecodeUnpadded(body, out)) return Error::New("invalid Base64");
    // A full 64-column line can still be the last one when it is padded.
    if (line.size() < 64 || pad > 0) final_seen = true;
  }
  while (pos < text.size()) {
    if (!IsSpace(text[pos])) return Error::New("data after the end line");
    ++pos;
  }
  return out;
}

std::optional<Bech32> Bech32Decode(std::string_view text) {
  bool lower = false, upper = false;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126) return std::nullopt;
    if (text::IsAsciiLower(c)) lower = true;
    if (text::IsAsciiUpper(c)) upper = true;
  }
  if (lower && upper) return std::nullopt;
  // The last "1" separates, since the prefix may contain that character but the data alphabet does
  // not.
  std::size_t sep = text.rfind('1');
  // At least six checksum characters must follow. "A12UEL5L" has exactly six after index 1, so its
  // data is empty.
  if (sep == std::string_view::npos || sep == 0 || sep + 7 > text.size()) return std::nullopt;
  // The checksum is defined over lower case, so an upper-case key verifies like its lower-case
  // form.
  std::string hrp_lower;
  for (char c : text.substr(0, sep)) hrp_lower.push_back(text::AsciiToLower(c));
  std::vector<std::uint8_t> values;
  for (char c : hrp_lower)
    values.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(c) >> 5));
  // The prefix enters the checksum as its high bits, a zero, then its low five bits: "a" (97)
  // gives 3 and 1.
  values.push_back(0);
  for (char c : hrp_lower) values.push_back(static_cast<std::uint8_t>(c & 31));
  std::vector<std::uint8_t> data5;
  for (char c : text.substr(sep + 1)) {
    char l = text::AsciiToLower(c);
    std::size_t v = kBech32Charset.find(l);
    if (v == std::string_view::npos) return std::nullopt;
    data5.push_back(static_cast<std::uint8_t>(v));
  }
  values.insert(values.end(), data5.begin(), data5.end());
  if (Bech32Polymod(values) != 1) return std::nullopt;
  // Removes the six checksum values, which the length check above guarantees are there.
  data5.resize(data5.size() - 6);
  Bech32 out;
  out.hrp = std::string(text.substr(0, sep));
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t v : data5) {
    acc = (acc << 5) | v;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.data.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Five or more bits left over would mean a needless extra character. A 32-byte key takes 52
  // characters, 260 bits, and leaves four.
  if (bits >= 5 || acc != 0) {
    crypto::SecureZero(out.data.data(), out.data.size());
    return std::nullopt;
  }
  crypto::SecureZero(data5.data(), data5.size());
  return out;
}

}  // namespace korvix::age
