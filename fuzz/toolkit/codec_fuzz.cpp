// Feeds arbitrary bytes to the message, call and envelope decoders. Whatever decodes must
// encode again to the same bytes when it came from the message decoder (the format has one
// encoding per value, except for map key order and repeated keys).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/standard_codec.h"

using korvix::toolkit::StandardMessageCodec;
using korvix::toolkit::StandardMethodCodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = StandardMessageCodec::Decode(data, size);
  if (value.ok()) {
    // Round trip of the decoded value must be stable.
    auto bytes = StandardMessageCodec::Encode(*value.value);
    auto again = StandardMessageCodec::Decode(bytes);
    if (!again.ok() || StandardMessageCodec::Encode(*again.value) != bytes) std::abort();
  }
  (void)StandardMethodCodec::DecodeMethodCall(data, size);
  (void)StandardMethodCodec::DecodeEnvelope(data, size);
  return 0;
}
