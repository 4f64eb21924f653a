// Undoing the content encoding of an HTTP body that came over the physical network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvix::business {

enum class BodyDecodeStatus { kOk, kTooLarge, kCorrupt };

struct BodyDecodeResult {
  BodyDecodeStatus status = BodyDecodeStatus::kOk;
  std::vector<uint8_t> bytes;
  std::string error;  // what the decoder found wrong, for kCorrupt
};

// Inflates a gzip (`gzip` true) or zlib stream. Decoding stops as soon as the output would pass
// `limit` bytes, so a small hostile body cannot exhaust memory.
BodyDecodeResult inflateBody(const std::vector<uint8_t>& input, bool gzip, size_t limit);

}  // namespace korvix::business
