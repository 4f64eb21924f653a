// Values carried over method channels, with the standard codec's types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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
using EncodableMap = std::map<EncodableValue, EncodableValue>;

using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, ByteList,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap, std::vector<float>>;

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
  // still has a place in a map.
  friend bool operator<(const EncodableValue& a, const EncodableValue& b);

 private:
  EncodableVariant v_;
};

}  // namespace korvix::toolkit
