// Values carried over method channels, with the standard codec's types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/sorted_map.h"

namespace korvix::toolkit {

class EncodableValue;

// The bytes of a byte list. They never change once made, so copies share them: copying a value
// that holds a large body copies a reference, and a byte list decoded from a buffer that the
// decoder was given refers to that buffer's bytes instead of copying them. Whatever the bytes
// live in stays alive as long as some copy of the list does.
class ByteList {
 public:
  using value_type = uint8_t;
  using const_iterator = const uint8_t*;

  ByteList() = default;
  // Takes over the vector's storage; no byte is copied.
  ByteList(std::vector<uint8_t> bytes);  // NOLINT
  // `size` bytes at `data`, which `owner` keeps alive.
  ByteList(std::shared_ptr<const void> owner, const uint8_t* data, size_t size)
      : owner_(std::move(owner)), data_(size ? data : nullptr), size_(size) {}
  // A list of its own holding a copy of `size` bytes at `data`.
  static ByteList CopyOf(const uint8_t* data, size_t size);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  std::vector<uint8_t> ToVector() const { return std::vector<uint8_t>(begin(), end()); }

  // Both compare the bytes, wherever they live.
  friend bool operator==(const ByteList& a, const ByteList& b);
  friend bool operator!=(const ByteList& a, const ByteList& b) { return !(a == b); }
  friend bool operator<(const ByteList& a, const ByteList& b);

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

using EncodableList = std::vector<EncodableValue>;
// Maps are ordered by EncodableValue's operator<, so encoding a map is deterministic.
using EncodableMap = SortedMap<EncodableValue, EncodableValue>;

using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, ByteList,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap, std::vector<float>>;
static_assert(std::variant_size_v<EncodableVariant> == 13, "VisitValue names every alternative");

class EncodableValue {
 public:
  EncodableValue() = default;
  EncodableValue(std::monostate) {}                                       // NOLINT
  EncodableValue(bool v) : v_(v) {}                                       // NOLINT
  EncodableValue(int32_t v) : v_(v) {}                                    // NOLINT
  EncodableValue(int64_t v) : v_(v) {}                                    // NOLINT
  EncodableValue(double v) : v_(v) {}                                     // NOLINT
  EncodableValue(std::string v) : v_(std::move(v)) {}                     // NOLINT
  EncodableValue(const char* v) : v_(std::string(v)) {}                   // NOLINT
  EncodableValue(std::vector<uint8_t> v) : v_(ByteList(std::move(v))) {}  // NOLINT
  EncodableValue(ByteList v) : v_(std::move(v)) {}                        // NOLINT
  EncodableValue(std::vector<int32_t> v) : v_(std::move(v)) {}            // NOLINT
  EncodableValue(std::vector<int64_t> v) : v_(std::move(v)) {}            // NOLINT
  EncodableValue(std::vector<double> v) : v_(std::move(v)) {}             // NOLINT
  EncodableValue(EncodableList v) : v_(std::move(v)) {}                   // NOLINT
  EncodableValue(EncodableMap v) : v_(std::move(v)) {}                    // NOLINT
  EncodableValue(std::vector<float> v) : v_(std::move(v)) {}              // NOLINT

  bool IsNull() const { return v_.index() == 0; }
  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(v_);
  }
  template <class T>
  const T* GetIf() const {
    return std::get_if<T>(&v_);
  }
  template <class T>
  T* GetIf() {
    return std::get_if<T>(&v_);
  }
  template <class T>
  const T& Get() const {
    return std::get<T>(v_);
  }

  // Makes this value a T built in place from `args`, for decoders that fill a value where it
  // will stay.
  template <class T, class... Args>
  T& Emplace(Args&&... args) {
    return v_.template emplace<T>(std::forward<Args>(args)...);
  }

  const EncodableVariant& variant() const { return v_; }
  size_t index() const { return v_.index(); }

  friend bool operator==(const EncodableValue& a, const EncodableValue& b) { return a.v_ == b.v_; }
  friend bool operator!=(const EncodableValue& a, const EncodableValue& b) { return !(a == b); }
  // Orders by kind first, then by value; doubles compare by their bit patterns so that a NaN key
  // still has a place in a map. Two texts, the usual map keys, are compared right here.
  friend bool operator<(const EncodableValue& a, const EncodableValue& b) {
    const auto* x = std::get_if<std::string>(&a.v_);
    const auto* y = std::get_if<std::string>(&b.v_);
    if (x && y) return LessText(*x, *y);
    return Less(a, b);
  }

 private:
  // std::string's order (bytes compared unsigned, then the shorter first), without a library
  // call for short texts.
  static bool LessText(const std::string& a, const std::string& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n > 16) return a < b;
    for (size_t i = 0; i < n; ++i) {
      const auto p = static_cast<unsigned char>(a[i]);
      const auto q = static_cast<unsigned char>(b[i]);
      if (p != q) return p < q;
    }
    return a.size() < b.size();
  }
  static bool Less(const EncodableValue& a, const EncodableValue& b);

  EncodableVariant v_;
};

// Calls `f` with the alternative `v` holds. A switch the compiler can inline, in place of
// std::visit's table of calls, for the codec's walks over a value. A value left empty by a failed
// assignment counts as null.
template <class F>
decltype(auto) VisitValue(F&& f, const EncodableVariant& v) {
  switch (v.index()) {
    case 1:
      return f(*std::get_if<1>(&v));
    case 2:
      return f(*std::get_if<2>(&v));
    case 3:
      return f(*std::get_if<3>(&v));
    case 4:
      return f(*std::get_if<4>(&v));
    case 5:
      return f(*std::get_if<5>(&v));
    case 6:
      return f(*std::get_if<6>(&v));
    case 7:
      return f(*std::get_if<7>(&v));
    case 8:
      return f(*std::get_if<8>(&v));
    case 9:
      return f(*std::get_if<9>(&v));
    case 10:
      return f(*std::get_if<10>(&v));
    case 11:
      return f(*std::get_if<11>(&v));
    case 12:
      return f(*std::get_if<12>(&v));
    default:
      return f(std::monostate());
  }
}

}  // namespace korvix::toolkit
