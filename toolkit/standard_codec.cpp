/*
 * Turns trees of encodable values into bytes and back, and wraps them as method calls and reply
 * envelopes. Encoding walks the tree twice: EncodedEnd computes the final offset, the buffer is
 * reserved once, then EncodeValue appends, so the two must agree on each size and padding.
 * Decoding moves a Reader's cursor through the recursive ReadValue, which builds the tree in place
 * and returns false on bad input, with the reason kept in the Reader. Both directions count
 * alignment from the start of the buffer, an envelope's flag byte included.
 */
#include "toolkit/standard_codec.h"

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <type_traits>

namespace korvix::toolkit {
namespace {

// The byte that opens each encoded value. EncodeValue writes these numbers and ReadValue switches
// on them, so changing one breaks data exchanged with other peers. kLargeInt is accepted when
// reading but not written.
enum Type : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

// Bytes a size prefix takes.
size_t SizeOfSize(size_t n) { return n < 254 ? 1 : n <= 0xffff ? 3 : 5; }

// Rounds up to a multiple of the alignment: 9 with alignment 8 gives (9 + 7) / 8 * 8 = 16, and 16
// stays 16.
size_t AlignUp(size_t at, size_t alignment) { return (at + alignment - 1) / alignment * alignment; }

// The end offset of `value` encoded at offset `at`. Alignment is counted from the start of the
// buffer, so the size of a value depends on where it starts.
size_t EncodedEnd(const EncodableValue& value, size_t at) {
  // Each branch has to count exactly what EncodeValue appends for the same kind; a new kind needs
  // a branch in both.
  return VisitValue(
      [&](const auto& v) -> size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, bool>) {
          return at + 1;
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          return at + 1 + sizeof(T);
        } else if constexpr (std::is_same_v<T, double>) {
          // Padding follows the type byte. A double starting at offset 0 has its type byte at 0,
          // padding up to 7 and its value from 8, so it ends at 16; one starting at 7 needs no
          // padding and ends at 16 too.
          return AlignUp(at + 1, 8) + 8;
        } else if constexpr (std::is_same_v<T, std::string>) {
          return at + 1 + SizeOfSize(v.size()) + v.size();
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          at += 1 + SizeOfSize(v.size());
          for (const auto& e : v) at = EncodedEnd(e, at);
          return at;
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          at += 1 + SizeOfSize(v.size());
          // The inner call measures the key, and its end is where the value starts.
          for (const auto& [k, e] : v) at = EncodedEnd(e, EncodedEnd(k, at));
          return at;
        } else {  // a typed list
          using E = typename T::value_type;
          at += 1 + SizeOfSize(v.size());
          // The padding counts even when the list is empty, because PutTypedList writes it and
          // ReadTypedList skips it in that case too.
          if constexpr (sizeof(E) > 1) at = AlignUp(at, sizeof(E));
          return at + v.size() * sizeof(E);
        }
      },
      value.variant());
}

// Appends to a buffer whose capacity was sized beforehand, so no append reallocates and no byte
// is written twice.
void PutBytes(std::vector<uint8_t>& out, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

template <class T>
void PutScalar(std::vector<uint8_t>& out, T v) {
  // Copying an object's raw bytes is only meaningful for trivially copyable types.
  static_assert(std::is_trivially_copyable_v<T>);
  PutBytes(out, &v, sizeof(T));  // x86-64 and arm64 hosts are little-endian
}

void PutSize(std::vector<uint8_t>& out, size_t n) {
  // The forms must match SizeOfSize and Reader::Size. 253 is the single byte 253; 254 is already a
  // marker, so a size of 254 is written as 254, 254, 0; 65536 is written as 255, 0, 0, 1, 0.
  if (n < 254) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xffff) {
    out.push_back(254);
    PutScalar<uint16_t>(out, static_cast<uint16_t>(n));
  } else {
    out.push_back(255);
    PutScalar<uint32_t>(out, static_cast<uint32_t>(n));
  }
}

void Align(std::vector<uint8_t>& out, size_t alignment) {
  size_t mod = out.size() % alignment;
  // Without the test for 0, an aligned buffer would gain a whole extra block of zeros that
  // EncodedEnd does not count and Reader::Align does not skip.
  if (mod != 0) out.insert(out.end(), alignment - mod, 0);
}

// The padding comes after the size prefix, so it depends on the prefix's length. Three int32
// values at the start of a buffer give the type at 0, the size at 1, zeros at 2 and 3, and
// elements from 4 to 15.
template <class List>
void PutTypedList(std::vector<uint8_t>& out, Type type, const List& list) {
  using T = typename List::value_type;
  out.push_back(type);
  PutSize(out, list.size());
  if constexpr (sizeof(T) > 1) Align(out, sizeof(T));
  PutBytes(out, list.data(), list.size() * sizeof(T));
}

void EncodeValue(const EncodableValue& value, std::vector<uint8_t>& out) {
  VisitValue(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.push_back(kNull);
        } else if constexpr (std::is_same_v<T, bool>) {
          // The type byte carries the whole value; there is no payload.
          out.push_back(v ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out.push_back(kInt32);
          PutScalar(out, v);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.push_back(kInt64);
          PutScalar(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back(kFloat64);
          Align(out, 8);
          PutScalar(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.push_back(kString);
          PutSize(out, v.size());
          PutBytes(out, v.data(), v.size());
        } else if constexpr (std::is_same_v<T, ByteList>) {
          PutTypedList(out, kUInt8List, v);
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          PutTypedList(out, kInt32List, v);
        } else if constexpr (std::is_same_v<T, std::vector<int64_t>>) {
          PutTypedList(out, kInt64List, v);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          PutTypedList(out, kFloat64List, v);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          PutTypedList(out, kFloat32List, v);
        } else if constexpr (std::is_same_v<T, EncodableList>) {
          out.push_back(kList);
          PutSize(out, v.size());
          for (const auto& e : v) EncodeValue(e, out);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          out.push_back(kMap);
          PutSize(out, v.size());
          // Keys go out in the map's own order, which lets SettleLast leave each entry at the end
          // when they are read back.
          for (const auto& [k, e] : v) {
            EncodeValue(k, out);
            EncodeValue(e, out);
          }
        }
      },
      value.variant());
}

// Encodes `values` one after the other at the end of `out`, after one allocation of their size.
void EncodeAll(std::initializer_list<const EncodableValue*> values, std::vector<uint8_t>& out) {
  // Starts from what the buffer already holds, because Align pads by out.size(). A value appended
  // after other bytes is therefore padded for its place in the whole buffer, not for its own
  // start.
  size_t end = out.size();
  for (const EncodableValue* v : values) end = EncodedEnd(*v, end);
  out.reserve(end);
  for (const EncodableValue* v : values) EncodeValue(*v, out);
}

// An envelope: its flag byte, then `values`, in one allocation.
std::vector<uint8_t> EncodeEnvelope(uint8_t flag,
                                    std::initializer_list<const EncodableValue*> values) {
  // The flag occupies offset 0 and shifts what follows: a double in a success envelope has its
  // type byte at 1, padding from 2 to 7 and its value at 8.
  size_t end = 1;
  for (const EncodableValue* v : values) end = EncodedEnd(*v, end);
  std::vector<uint8_t> out;
  out.reserve(end);
  out.push_back(flag);
  for (const EncodableValue* v : values) EncodeValue(*v, out);
  return out;
}

// Reads elements of T from bytes at any alignment: a list is built straight from the input, each
// element written once.
template <class T>
class UnalignedIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = T;

  UnalignedIterator() = default;
  explicit UnalignedIterator(const uint8_t* p) : p_(p) {}
  T operator*() const {
    T v;
    // memcpy works at any address, while reading through a cast pointer would require p_ to be
    // aligned for T.
    std::memcpy(&v, p_, sizeof(T));
    return v;
  }
  UnalignedIterator& operator++() {
    p_ += sizeof(T);
    return *this;
  }
  UnalignedIterator operator++(int) {
    UnalignedIterator old = *this;
    p_ += sizeof(T);
    return old;
  }
  bool operator==(const UnalignedIterator& o) const { return p_ == o.p_; }

 private:
  const uint8_t* p_ = nullptr;
};

// The iterator's forward category lets the vector measure the range first and allocate once. The
// caller must have checked that n * sizeof(T) bytes are there.
template <class T>
std::vector<T> ListFromBytes(const uint8_t* p, size_t n) {
  return std::vector<T>(UnalignedIterator<T>(p), UnalignedIterator<T>(p + n * sizeof(T)));
}

// Bounds-checked reader over one buffer. Every read checks the remaining length first. With an
// owner, the buffer outlives the reader and byte lists refer to it; without, they are copied.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size, std::shared_ptr<const void> owner = nullptr)
      : data_(data), size_(size), owner_(std::move(owner)) {}

  ByteList ByteListAt(const uint8_t* p, size_t n) const {
    return owner_ ? ByteList(owner_, p, n) : ByteList::CopyOf(p, n);
  }

  size_t pos() const { return pos_; }
  // Cannot wrap below zero, since pos_ advances only after a check against this value.
  size_t remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }
  const std::string& error() const { return error_; }

  // Keeps only the first error, so the original cause survives while the callers unwind. The
  // offset is where the cursor stands now: for an unknown type byte, one past that byte. Returning
  // false lets a check end in a single return statement.
  bool Fail(std::string text) {
    if (error_.empty()) error_ = std::move(text) + " at offset " + std::to_string(pos_);
    return false;
  }

  bool Byte(uint8_t& b) {
    if (remaining() < 1) return Fail("truncated input");
    b = data_[pos_++];
    return true;
  }

  template <class T>
  bool Scalar(T& v) {
    // On failure neither v nor the cursor changes.
    if (remaining() < sizeof(T)) return Fail("truncated input");
    std::memcpy(&v, data_ + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }

  // Reverses PutSize. A longer form than necessary is accepted as well: 254, 5, 0 reads as 5.
  bool Size(size_t& n) {
    uint8_t b = 0;
    if (!Byte(b)) return false;
    if (b < 254) {
      n = b;
    } else if (b == 254) {
      uint16_t v = 0;
      if (!Scalar(v)) return false;
      n = v;
    } else {
      uint32_t v = 0;
      if (!Scalar(v)) return false;
      n = v;
    }
    return true;
  }

  // Skips padding without looking at its content. The offset is what gets aligned, not the memory
  // address, so the result is the same wherever the buffer lies.
  bool Align(size_t alignment) {
    size_t mod = pos_ % alignment;
    if (mod == 0) return true;
    size_t pad = alignment - mod;
    if (remaining() < pad) return Fail("truncated input");
    pos_ += pad;
    return true;
  }

  bool Bytes(size_t n, const uint8_t*& p) {
    // Comparing n with what remains, rather than pos_ + n with size_, avoids overflow for a very
    // large n.
    if (remaining() < n) return Fail("truncated input");
    // A pointer into the buffer, not a copy, so it is valid only while the buffer is.
    p = data_ + pos_;
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  std::shared_ptr<const void> owner_;
  size_t pos_ = 0;
  // Empty means that nothing has failed yet.
  std::string error_;
};

template <class T>
bool ReadTypedList(Reader& r, EncodableValue& out) {
  size_t n = 0;
  if (!r.Size(n)) return false;
  if constexpr (sizeof(T) > 1) {
    if (!r.Align(sizeof(T))) return false;
  }
  // Check the length against what is left before allocating anything.
  if (n > r.remaining() / sizeof(T)) return r.Fail("list longer than input");
  const uint8_t* p = nullptr;
  // The product cannot overflow, since n was compared with a quotient: with 10 bytes left and
  // 8-byte elements, 10 / 8 = 1, so a list of 2 has been refused already.
  if (!r.Bytes(n * sizeof(T), p)) return false;
  if constexpr (sizeof(T) == 1) {
    out.Emplace<ByteList>(r.ByteListAt(p, n));
  } else {
    out.Emplace<std::vector<T>>(ListFromBytes<T>(p, n));
  }
  return true;
}

// Replaces what `out` holds with the next value. `depth` is the number of lists and maps around
// it. After a false return `out` may hold a partly built tree, which the callers discard.
bool ReadValue(Reader& r, EncodableValue& out, int depth) {
  uint8_t type = 0;
  if (!r.Byte(type)) return false;
  switch (type) {
    case kNull:
      out.Emplace<std::monostate>();
      return true;
    case kTrue:
      out.Emplace<bool>(true);
      return true;
    case kFalse:
      out.Emplace<bool>(false);
      return true;
    case kInt32: {
      int32_t v = 0;
      if (!r.Scalar(v)) return false;
      out.Emplace<int32_t>(v);
      return true;
    }
    case kInt64: {
      int64_t v = 0;
      if (!r.Scalar(v)) return false;
      out.Emplace<int64_t>(v);
      return true;
    }
    case kFloat64: {
      double v = 0;
      // The padding must be skipped before the value is read; the order of the two tests does
      // that.
      if (!r.Align(8) || !r.Scalar(v)) return false;
      out.Emplace<double>(v);
      return true;
    }
    case kLargeInt:  // a hexadecimal text; kept as text since no native type holds it
    case kString: {
      size_t n = 0;
      const uint8_t* p = nullptr;
      if (!r.Size(n)) return false;
      if (n > r.remaining()) return r.Fail("text longer than input");
      if (!r.Bytes(n, p)) return false;
      // A large integer becomes an ordinary text here, so encoding it again writes kString.
      out.Emplace<std::string>(reinterpret_cast<const char*>(p), n);
      return true;
    }
    case kUInt8List:
      return ReadTypedList<uint8_t>(r, out);
    case kInt32List:
      return ReadTypedList<int32_t>(r, out);
    case kInt64List:
      return ReadTypedList<int64_t>(r, out);
    case kFloat64List:
      return ReadTypedList<double>(r, out);
    case kFloat32List:
      return ReadTypedList<float>(r, out);
    case kList: {
      // The outermost value has depth 0, so 512 nested lists or maps are accepted and the 513th is
      // refused before its size is read.
      if (depth >= StandardMessageCodec::kMaxDepth) return r.Fail("nesting too deep");
      size_t n = 0;
      if (!r.Size(n)) return false;
      // Every element takes at least one byte.
      if (n > r.remaining()) return r.Fail("list longer than input");
      // Filled where it stays: no element is moved once read.
      EncodableList& list = out.Emplace<EncodableList>();
      // With room for n elements, emplace_back does not reallocate while the elements are being
      // read.
      list.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        if (!ReadValue(r, list.emplace_back(), depth + 1)) return false;
      }
      return true;
    }
    case kMap: {
      if (depth >= StandardMessageCodec::kMaxDepth) return r.Fail("nesting too deep");
      size_t n = 0;
      if (!r.Size(n)) return false;
      // An entry takes at least two bytes, one for the key and one for the value, so 7 bytes left
      // allow at most 3 entries.
      if (n > r.remaining() / 2) return r.Fail("map longer than input");
      EncodableMap& map = out.Emplace<EncodableMap>();
      map.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        // Key and value are read into their entry. Keys arrive in order when this codec wrote
        // them, so the entry mostly stays at the end; a repeated key keeps its last value, as an
        // assignment would.
        if (!ReadValue(r, map.AppendEntry().first, depth + 1)) return false;
        // The key must be settled before the value is read, since SettleLast may move the entry or
        // drop it in favour of an earlier one. With keys 1, 2, 1 the third entry is dropped and
        // its value is read into the first.
        if (!ReadValue(r, map.SettleLast()->second, depth + 1)) return false;
      }
      return true;
    }
    default:
      return r.Fail("unknown type byte " + std::to_string(type));
  }
}

template <class T>
Decoded<T> Failure(const std::string& text) {
  Decoded<T> d;
  d.error = text;
  return d;
}

// The decoders below fill their outcome where it is returned, so no tree is moved once read.
// Each step returns false with `error` set when the input is wrong.
bool FillMessage(Reader& r, EncodableValue& value, std::string& error) {
  // Tells an empty buffer apart from a cut-off one, which ReadValue would report as truncated
  // input.
  if (r.AtEnd()) {
    error = "empty message";
    return false;
  }
  if (!ReadValue(r, value, 0)) {
    error = r.error();
    return false;
  }
  if (!r.AtEnd()) {
    // Called for the offset it adds. The read before it succeeded, so no earlier error stands in
    // the way of this text.
    r.Fail("trailing bytes");
    error = r.error();
    return false;
  }
  return true;
}

bool FillReply(Reader& r, MethodReply& reply, std::string& error) {
  // The reply keeps its default kind, and the decode counts as successful.
  if (r.AtEnd()) return true;  // not implemented
  uint8_t flag = 0;
  // Cannot fail, because the reader is not at its end.
  r.Byte(flag);
  if (flag == 0) {
    reply.kind = MethodReply::Kind::kSuccess;
    if (!ReadValue(r, reply.value, 0)) {
      error = r.error();
      return false;
    }
  } else if (flag == 1) {
    reply.kind = MethodReply::Kind::kError;
    EncodableValue code, message;
    if (!ReadValue(r, code, 0) || !ReadValue(r, message, 0)) {
      error = r.error();
      return false;
    }
    if (!code.Is<std::string>()) {
      error = "error code is not a text";
      return false;
    }
    if (!message.IsNull() && !message.Is<std::string>()) {
      error = "error message is not a text";
      return false;
    }
    reply.code = code.Get<std::string>();
    // A null message leaves the text empty, the reverse of EncodeErrorEnvelope, which writes an
    // empty message as null.
    if (auto* m = message.GetIf<std::string>()) reply.message = *m;
    // Details may be left out entirely; reply.value then stays as it was constructed.
    if (!r.AtEnd() && !ReadValue(r, reply.value, 0)) {
      error = r.error();
      return false;
    }
  } else {
    error = "unknown envelope flag " + std::to_string(flag);
    return false;
  }
  if (!r.AtEnd()) {
    r.Fail("trailing bytes");
    error = r.error();
    return false;
  }
  return true;
}

template <class T, class Fill>
Decoded<T> DecodeInPlace(Reader r, Fill fill) {
  Decoded<T> d;
  // The value is created first so that it can be filled in place. On failure it is reset, which
  // drops the partial tree and makes ok() false.
  if (!fill(r, d.value.emplace(), d.error)) d.value.reset();
  return d;
}

Decoded<EncodableValue> DecodeMessage(Reader r) {
  return DecodeInPlace<EncodableValue>(std::move(r), FillMessage);
}

Decoded<MethodReply> DecodeEnvelopeFrom(Reader r) {
  return DecodeInPlace<MethodReply>(std::move(r), FillReply);
}

// Keeps a buffer alive for the byte lists decoded from it; moving the vector in copies no byte.
std::shared_ptr<const std::vector<uint8_t>> Own(std::vector<uint8_t>&& bytes) {
  return std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
}

}  // namespace

void StandardMessageCodec::EncodeTo(const EncodableValue& value, std::vector<uint8_t>& out) {
  EncodeAll({&value}, out);
}

std::vector<uint8_t> StandardMessageCodec::Encode(const EncodableValue& value) {
  std::vector<uint8_t> out;
  EncodeAll({&value}, out);
  return out;
}

Decoded<EncodableValue> StandardMessageCodec::Decode(const uint8_t* data, size_t size) {
  return DecodeMessage(Reader(data, size));
}

Decoded<EncodableValue> StandardMessageCodec::Decode(std::vector<uint8_t>&& bytes) {
  auto owned = Own(std::move(bytes));
  // Pointer and size are taken before `owned` is moved from, since the order in which arguments
  // are evaluated is not fixed. Moving the shared pointer leaves the bytes where they are, so
  // `data` stays valid.
  const uint8_t* data = owned->data();
  const size_t size = owned->size();
  return DecodeMessage(Reader(data, size, std::move(owned)));
}

std::vector<uint8_t> StandardMethodCodec::EncodeMethodCall(const MethodCall& call) {
  std::vector<uint8_t> out;
  // A call is two values back to back, with no count or separator. The arguments are written even
  // when they are null.
  const EncodableValue name(call.method);
  EncodeAll({&name, &call.arguments}, out);
  return out;
}

Decoded<MethodCall> StandardMethodCodec::DecodeMethodCall(const uint8_t* data, size_t size) {
  // There is no owner here, so byte lists among the arguments are copied out of the buffer.
  Reader r(data, size);
  EncodableValue name, args;
  if (!ReadValue(r, name, 0)) return Failure<MethodCall>(r.error());
  if (!name.Is<std::string>()) return Failure<MethodCall>("method name is not a text");
  // A call that ends right after its name has no arguments.
  if (!r.AtEnd() && !ReadValue(r, args, 0)) return Failure<MethodCall>(r.error());
  if (!r.AtEnd()) {
    r.Fail("trailing bytes");
    return Failure<MethodCall>(r.error());
  }
  Decoded<MethodCall> d;
  d.value = MethodCall{name.Get<std::string>(), std::move(args)};
  return d;
}

std::vector<uint8_t> StandardMethodCodec::EncodeSuccessEnvelope(const EncodableValue* value) {
  // A null pointer is encoded as a null value. This local must outlive the call below, which
  // receives only its address.
  const EncodableValue null;
  return EncodeEnvelope(0, {value ? value : &null});
}

std::vector<uint8_t> StandardMethodCodec::EncodeErrorEnvelope(const std::string& code,
                                                              const std::string& message,
                                                              const EncodableValue* details) {
  const EncodableValue code_value(code);
  const EncodableValue message_value = message.empty() ? EncodableValue() : EncodableValue(message);
  const EncodableValue null;
  return EncodeEnvelope(1, {&code_value, &message_value, details ? details : &null});
}

Decoded<MethodReply> StandardMethodCodec::DecodeEnvelope(const uint8_t* data, size_t size) {
  return DecodeEnvelopeFrom(Reader(data, size));
}

Decoded<MethodReply> StandardMethodCodec::DecodeEnvelope(std::vector<uint8_t>&& bytes) {
  // With no bytes there is nothing to keep alive, so no owner is made; FillReply turns this into
  // the not-implemented reply.
  if (bytes.empty()) return DecodeEnvelopeFrom(Reader(nullptr, 0));
  auto owned = Own(std::move(bytes));
  const uint8_t* data = owned->data();
  const size_t size = owned->size();
  return DecodeEnvelopeFrom(Reader(data, size, std::move(owned)));
}

}  // namespace korvix::toolkit
