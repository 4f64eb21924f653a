// Small helpers shared by the crypto and age tests: hex and zlib/gzip inflation.
#pragma once

#include <zlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/crypto/crypto.h"

namespace korvix::crypto::testing {

// Two digits a byte, high half first, in either letter case: "0aFF" gives 0x0a, 0xff. Empty text
// gives no bytes; malformed text throws.
inline Bytes Hex(std::string_view h) {
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex");
  };
  // Must come before the halving, which would silently drop the last digit of an odd text.
  if (h.size() % 2) throw std::invalid_argument("odd hex");
  Bytes out(h.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(nib(h[2 * i]) << 4 | nib(h[2 * i + 1]));
  return out;
}

// Writes lower case only, so text compared with the result must be lower case too.
inline std::string ToHex(ByteView b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

inline std::string ReadFile(const std::string& path) {
  // Binary mode keeps compressed files free of newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Inflates zlib (gzip = false) or gzip (gzip = true) data.
inline std::string Inflate(std::string_view in, bool gzip) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper in place of its own.
  if (inflateInit2(&z, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK)
    throw std::runtime_error("inflateInit");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[1 << 16];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof(buf);
    rc = inflate(&z, Z_NO_FLUSH);
    // Input cut short also ends here: with nothing left to read, inflate reports Z_BUF_ERROR, so
    // the loop cannot spin.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      throw std::runtime_error("inflate failed");
    }
    // avail_out is the room left over, so the difference is what this round produced.
    out.append(buf, sizeof(buf) - z.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&z);
  return out;
}

}  // namespace korvix::crypto::testing
