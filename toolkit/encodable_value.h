// Values carried over method channels, with the standard codec's types.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace korvix::toolkit {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
// Maps are ordered by EncodableValue's operator<, so encoding a map is deterministic.
using EncodableMap = std::map<EncodableValue, EncodableValue>;

using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap, std::vector<float>>;

class EncodableValue {
 public:
  EncodableValue() = default;
  EncodableValue(std::monostate) {}                             // NOLINT
  EncodableValue(bool v) : v_(v) {}                             // NOLINT
  EncodableValue(int32_t v) : v_(v) {}                          // NOLINT
  EncodableValue(int64_t v) : v_(v) {}                          // NOLINT
  EncodableValue(double v) : v_(v) {}                           // NOLINT
  EncodableValue(std::string v) : v_(std::move(v)) {}           // NOLINT
  EncodableValue(const char* v) : v_(std::string(v)) {}         // NOLINT
  EncodableValue(std::vector<uint8_t> v) : v_(std::move(v)) {}  // NOLINT
  EncodableValue(std::vector<int32_t> v) : v_(std::move(v)) {}  // NOLINT
  EncodableValue(std::vector<int64_t> v) : v_(std::move(v)) {}  // NOLINT
  EncodableValue(std::vector<double> v) : v_(std::move(v)) {}   // NOLINT
  EncodableValue(EncodableList v) : v_(std::move(v)) {}         // NOLINT
  EncodableValue(EncodableMap v) : v_(std::move(v)) {}          // NOLINT
  EncodableValue(std::vector<float> v) : v_(std::move(v)) {}    // NOLINT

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
