/*
 * Inflates a body with zlib in a loop that refills the input when it is used up and moves each
 * buffer of output into the result. The loop ends at the stream's own end mark, at the size limit
 * or on an error, and a failed decode returns no bytes.
 */
#include "app/business/engine/body_decoding.h"

#include <zlib.h>

#include <algorithm>

namespace korvix::business {

BodyDecodeResult inflateBody(const std::vector<uint8_t>& input, bool gzip, size_t limit) {
  BodyDecodeResult out;
  z_stream s{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer; plain 15 expects the
  // zlib ones.
  if (inflateInit2(&s, gzip ? 15 + 16 : 15) != Z_OK) {
    out.status = BodyDecodeStatus::kCorrupt;
    out.error = "decoder unavailable";
    return out;
  }
  // The input is fed in pieces so that a body above what one zlib call takes still decodes.
  constexpr size_t kPiece = 64 * 1024;
  uint8_t buffer[kPiece];
  size_t offset = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (s.avail_in == 0) {
      if (offset >= input.size()) break;  // input ended before the stream did
      const size_t n = std::min(kPiece, input.size() - offset);
      s.next_in = const_cast<Bytef*>(input.data() + offset);
      s.avail_in = static_cast<uInt>(n);
      offset += n;
    }
    s.next_out = buffer;
    s.avail_out = sizeof(buffer);
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
    const size_t produced = sizeof(buffer) - s.avail_out;
    // Checked before the append, so the result stays within the limit; output of exactly the limit
    // passes.
    if (out.bytes.size() + produced > limit) {
      inflateEnd(&s);
      out.status = BodyDecodeStatus::kTooLarge;
      out.bytes.clear();
      return out;
    }
    out.bytes.insert(out.bytes.end(), buffer, buffer + produced);
    if (rc == Z_BUF_ERROR && s.avail_in == 0 && offset >= input.size()) break;
  }
  if (rc != Z_STREAM_END) {
    out.status = BodyDecodeStatus::kCorrupt;
    out.error = s.msg ? s.msg : (rc == Z_OK || rc == Z_BUF_ERROR ? "truncated data" : "bad data");
    out.bytes.clear();
  }
  inflateEnd(&s);
  return out;
}

}  // namespace korvix::business
