// Decrypts arbitrary bytes, and edited or re-encrypted forms (binary and armored) of a valid file
// made at start-up: no crash, every failure carries one of the failure classes, a file made from
// the input decrypts back to it, what is released is always a prefix of the authentic plaintext,
// and a malformed armor releases nothing.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine_helper/age/age.h"
#include "engine_helper/age/encoding.h"
#include "support/crypto/crypto.h"

namespace {

using korvix::Error;
using korvix::age::FailureClass;
namespace crypto = korvix::crypto;

// A fixed test identity (not a real key) and its recipient.
const std::uint8_t kSecret[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Regroups bytes into width-bit values, most significant bits first, the last one zero-padded.
std::vector<std::uint8_t> Regroup(crypto::ByteView b, int width) {
  const std::uint32_t mask = (1u << width) - 1;
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (auto x : b) {
    acc = acc << 8 | x;
    bits += 8;
    while (bits >= width) {
      bits -= width;
      out.push_back((acc >> bits) & mask);
    }
  }
  if (bits > 0) out.push_back((acc << (width - bits)) & mask);
  return out;
}

std::string B64Raw(crypto::ByteView b) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string s;
  for (std::uint8_t v : Regroup(b, 6)) s.push_back(a[v]);
  return s;
}

// The ASCII armor of a binary file: padded Base64 in lines of 64 between the two marker lines.
std::string Armor(std::string_view file) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (std::uint8_t v : Regroup(crypto::AsBytes(file), 6)) b64.push_back(a[v]);
  while (b64.size() % 4 != 0) b64.push_back('=');
  std::string out = "-----BEGIN AGE ENCRYPTED FILE-----\n";
  for (std::size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
  return out + "-----END AGE ENCRYPTED FILE-----\n";
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// A binary age file for the identity above holding `plain`, chunked as the format requires.
std::string Encrypt(crypto::ByteView plain) {
  std::uint8_t file_key[16], eph[32], nonce[16];
  for (int i = 0; i < 16; ++i) file_key[i] = static_cast<std::uint8_t>(0xa0 + i);
  for (int i = 0; i < 32; ++i) eph[i] = static_cast<std::uint8_t>(0x40 + i);
  for (int i = 0; i < 16; ++i) nonce[i] = static_cast<std::uint8_t>(i * 3);
  auto eph_pub = crypto::X25519PublicKey(crypto::ByteView(eph, 32)).value();
  auto our_pub = crypto::X25519PublicKey(crypto::ByteView(kSecret, 32)).value();
  auto shared = crypto::X25519(crypto::ByteView(eph, 32), our_pub).value();
  crypto::Bytes salt(eph_pub.begin(), eph_pub.end());
  salt.insert(salt.end(), our_pub.begin(), our_pub.end());
  auto wrap =
      crypto::HkdfSha256(shared, salt, crypto::AsBytes("age-encryption.org/v1/X25519"), 32).value();
  std::uint8_t zero_nonce[12] = {};
  auto body = crypto::ChaCha20Poly1305Seal(wrap, crypto::ByteView(zero_nonce, 12), {},
                                           crypto::ByteView(file_key, 16))
                  .value();
  std::string header =
      "age-encryption.org/v1\n-> X25519 " + B64Raw(eph_pub) + "\n" + B64Raw(body) + "\n---";
  auto mac_key =
      crypto::HkdfSha256(crypto::ByteView(file_key, 16), {}, crypto::AsBytes("header"), 32).value();
  auto mac = crypto::HmacSha256(mac_key, crypto::AsBytes(header)).value();
  std::string out = header + " " + B64Raw(mac) + "\n";
  out.append(reinterpret_cast<const char*>(nonce), 16);
  auto key = crypto::HkdfSha256(crypto::ByteView(file_key, 16), crypto::ByteView(nonce, 16),
                                crypto::AsBytes("payload"), 32)
                 .value();
  std::size_t pos = 0;
  std::uint64_t index = 0;
  do {
    std::size_t n = std::min<std::size_t>(plain.size() - pos, 64 * 1024);
    bool last = pos + n == plain.size();
    std::uint8_t cn[12] = {};
    for (int b = 0; b < 8; ++b) cn[10 - b] = static_cast<std::uint8_t>(index >> (8 * b));
    cn[11] = last ? 1 : 0;
    auto c = crypto::ChaCha20Poly1305Seal(key, crypto::ByteView(cn, 12), {}, plain.subspan(pos, n))
                 .value();
    out.append(reinterpret_cast<const char*>(c.data()), c.size());
    pos += n;
    ++index;
    if (last) break;
  } while (true);
  return out;
}

std::vector<korvix::age::Identity> Identities() {
  // Bech32 of the fixed secret, built here so that no key text sits in the source.
  static const char* charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  const std::vector<std::uint8_t> five = Regroup(crypto::ByteView(kSecret, 32), 5);
  std::string hrp = "age-secret-key-";
  std::vector<std::uint8_t> v;
  for (char c : hrp) v.push_back(static_cast<std::uint8_t>(c >> 5));
  v.push_back(0);
  for (char c : hrp) v.push_back(c & 31);
  v.insert(v.end(), five.begin(), five.end());
  v.insert(v.end(), 6, 0);
  const std::uint32_t gen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (auto x : v) {
    std::uint32_t top = chk >> 25;
    chk = (chk & 0x1ffffff) << 5 ^ x;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= gen[i];
  }
  chk ^= 1;
  std::string text = "AGE-SECRET-KEY-1";
  for (auto x : five) text.push_back(static_cast<char>(std::toupper(charset[x])));
  for (int i = 0; i < 6; ++i)
    text.push_back(static_cast<char>(std::toupper(charset[(chk >> (5 * (5 - i))) & 31])));
  return {korvix::age::Identity::Parse(text).value()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto ids = Identities();
  static const std::string plain = "vless://fuzz@example.invalid:443\n";
  static const std::string valid = Encrypt(crypto::AsBytes(plain));
  static const std::string armored = Armor(valid);
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file;
  bool must_succeed = false;
  // The authentic plaintext of the file, when the file was made from one: whatever is released
  // must be a prefix of it.
  std::optional<crypto::Bytes> authentic;
  crypto::Bytes expected;
  switch (data[0] % 6) {
    case 0:  // arbitrary bytes, format detected
      file.assign(rest);
      break;
    case 1:    // the valid file with byte edits: (position, value) pairs
    case 4: {  // the same on its armored form
      file = data[0] % 6 == 1 ? valid : armored;
      for (std::size_t i = 0; i + 1 < rest.size(); i += 2)
        file[static_cast<unsigned char>(rest[i]) * 7 % file.size()] = rest[i + 1];
      authentic = crypto::Bytes(plain.begin(), plain.end());
      break;
    }
    case 2:  // a valid file of the input, binary or armored, which must decrypt back to it
    case 5:
      expected.assign(rest.begin(), rest.end());
      file = Encrypt(expected);
      if (data[0] % 6 == 5) file = Armor(file);
      must_succeed = true;
      authentic = expected;
      break;
    case 3:  // the valid file truncated or extended
      file = valid.substr(0, rest.size() % (valid.size() + 1));
      if (rest.size() > valid.size()) file = valid + std::string(rest);
      authentic = crypto::Bytes(plain.begin(), plain.end());
      break;
  }
  crypto::Bytes got;
  Error e = korvix::age::Decrypt(file, ids, [&](std::span<const std::uint8_t> chunk) {
    Check(chunk.size() <= 64 * 1024);
    got.insert(got.end(), chunk.begin(), chunk.end());
    return Error();
  });
  if (!e.ok()) Check(korvix::age::ClassOf(e) != FailureClass::kNone);
  if (must_succeed) Check(e.ok() && got == expected);
  if (file == valid || file == armored) Check(e.ok());
  if (authentic) {
    Check(got.size() <= authentic->size() &&
          std::equal(got.begin(), got.end(), authentic->begin()));
  }
  // The armor is read whole before anything is decrypted: a bad armor releases nothing.
  if (korvix::age::ClassOf(e) == FailureClass::kArmor) Check(got.empty());
  (void)korvix::age::Identity::Parse(rest);
  (void)korvix::age::DecodeArmor(rest);
  return 0;
}
