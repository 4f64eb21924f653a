// Feeds arbitrary bytes to the message, call and envelope decoders. Whatever decodes must encode
// again to bytes that decode to the same thing (the format has one encoding per value, except for
// map key order and repeated keys, so the second encoding must equal the first).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "toolkit/standard_codec.h"

using korvix::toolkit::MethodReply;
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
  // Handed its own copy of the input, the decoder reads byte lists in place and must agree with
  // the decoding of the lent input.
  auto owned = StandardMessageCodec::Decode(std::vector<uint8_t>(data, data + size));
  // Values are compared by their encodings, where a NaN equals itself.
  if (owned.ok() != value.ok() || owned.error != value.error ||
      (owned.ok() &&
       StandardMessageCodec::Encode(*owned.value) != StandardMessageCodec::Encode(*value.value)))
    std::abort();
  // A decoded call or envelope encodes to bytes that decode to the same call or envelope.
  auto call = StandardMethodCodec::DecodeMethodCall(data, size);
  if (call.ok()) {
    auto bytes = StandardMethodCodec::EncodeMethodCall(*call.value);
    auto again = StandardMethodCodec::DecodeMethodCall(bytes.data(), bytes.size());
    if (!again.ok() || again.value->method != call.value->method ||
        StandardMethodCodec::EncodeMethodCall(*again.value) != bytes)
      std::abort();
  }
  auto reply = StandardMethodCodec::DecodeEnvelope(data, size);
  if (reply.ok() && size > 0) {
    auto encode = [](const MethodReply& r) {
      return r.kind == MethodReply::Kind::kSuccess
                 ? StandardMethodCodec::EncodeSuccessEnvelope(&r.value)
                 : StandardMethodCodec::EncodeErrorEnvelope(r.code, r.message, &r.value);
    };
    auto bytes = encode(*reply.value);
    auto again = StandardMethodCodec::DecodeEnvelope(bytes.data(), bytes.size());
    if (!again.ok() || again.value->kind != reply.value->kind ||
        again.value->code != reply.value->code || again.value->message != reply.value->message ||
        encode(*again.value) != bytes)
      std::abort();
  }
  return 0;
}
