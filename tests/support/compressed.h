// Bodies compressed as a server sends them, for the tests of the decoders: gzip framing (the
// "gzip" content coding) or zlib framing (the "deflate" one).
#pragma once

#include <zlib.h>

#include <cstdint>

namespace korvix::test_support {

enum class Framing { gzip, zlib };

// `data` compressed in one go; `Bytes` is std::string or std::vector<uint8_t>.
template <class Bytes>
Bytes compressed(const Bytes& data, Framing framing = Framing::gzip, int level = Z_BEST_SPEED) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, framing == Framing::gzip ? 15 + 16 : 15, 8,
               Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&s, data.size()) + 64, 0);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<typename Bytes::value_type*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

}  // namespace korvix::test_support
