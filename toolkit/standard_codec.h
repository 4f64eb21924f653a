// The standard message codec and the standard method codec, byte for byte.
//
// Message format: one type byte, then the payload. Integers and floats are little-endian. Sizes
// below 254 take one byte; 254 is followed by a u16 and 255 by a u32. A float64 and the elements
// of the typed lists are aligned to their own size, counted from the start of the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/encodable_value.h"

namespace korvix::toolkit {

// Outcome of a decode: a value, or a failure text saying what is wrong with the input.
template <class T>
struct Decoded {
  std::optional<T> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};

class StandardMessageCodec {
 public:
  // Deepest nesting of lists and maps accepted when decoding; keeps a hostile buffer from
  // exhausting the stack.
  static constexpr int kMaxDepth = 512;

  static std::vector<uint8_t> Encode(const EncodableValue& value);
  static void EncodeTo(const EncodableValue& value, std::vector<uint8_t>& out);
  // Decodes exactly one value that spans the whole buffer. Byte lists are copied out of a buffer
  // that is only lent; a buffer handed over is kept, and the byte lists refer to its bytes.
  static Decoded<EncodableValue> Decode(const uint8_t* data, size_t size);
  static Decoded<EncodableValue> Decode(const std::vector<uint8_t>& bytes) {
    return Decode(bytes.data(), bytes.size());
  }
  static Decoded<EncodableValue> Decode(std::vector<uint8_t>&& bytes);
};

struct MethodCall {
  std::string method;
  EncodableValue arguments;  // null when the call has no arguments
};

// What a method reply envelope says.
struct MethodReply {
  enum class Kind { kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNotImplemented;
  EncodableValue value;  // success value, or error details
  std::string code;
  std::string message;
};

class StandardMethodCodec {
 public:
  static std::vector<uint8_t> EncodeMethodCall(const MethodCall& call);
  static Decoded<MethodCall> DecodeMethodCall(const uint8_t* data, size_t size);

  static std::vector<uint8_t> EncodeSuccessEnvelope(const EncodableValue* value);
  static std::vector<uint8_t> EncodeErrorEnvelope(const std::string& code,
                                                  const std::string& message,
                                                  const EncodableValue* details);
  // An empty buffer is the not-implemented reply. As with a message, a buffer handed over is
  // kept for the byte lists that refer to it.
  static Decoded<MethodReply> DecodeEnvelope(const uint8_t* data, size_t size);
  static Decoded<MethodReply> DecodeEnvelope(std::vector<uint8_t>&& bytes);
};

}  // namespace korvix::toolkit
