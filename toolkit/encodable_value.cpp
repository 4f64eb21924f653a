/*
 * Builds shared byte lists and gives channel values the strict order that sorted maps rely on. A
 * ByteList is a pointer and size into storage kept by a shared owner, so building one here settles
 * who owns the bytes, while comparing looks at the bytes alone. The header's operator< settles two
 * strings itself and sends other pairs to Less, which ranks by kind and then visits the kind both
 * share. Nested lists and maps come back through operator< for their elements.
 */
#include "toolkit/encodable_value.h"

#include <algorithm>
#include <cstring>

namespace korvix::toolkit {
namespace {

// As an unsigned number, 1.0 begins 0x3FF0 and -1.0 begins 0xBFF0, so negatives sort after
// positives. The order is total rather than numeric, and 0.0 and -0.0 are different keys.
uint64_t Bits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}
uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

template <class T>
bool LessVector(const std::vector<T>& a, const std::vector<T>& b) {
  // A plain < on vectors would treat a NaN as equivalent to any number and break the map's
  // ordering.
  if constexpr (std::is_floating_point_v<T>) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      auto x = Bits(a[i]), y = Bits(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  } else {
    return a < b;
  }
}

}  // namespace

ByteList::ByteList(std::vector<uint8_t> bytes) {
  if (bytes.empty()) return;
  // Moving a vector keeps its storage where it is, so the pointer taken here stays valid.
  auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  data_ = owned->data();
  size_ = owned->size();
  owner_ = std::move(owned);
}

ByteList ByteList::CopyOf(const uint8_t* data, size_t size) {
  if (size == 0) return ByteList();
  auto owned = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  // Read before the call, because the move of owned may be evaluated ahead of the other arguments.
  const uint8_t* bytes = owned->data();
  return ByteList(std::move(owned), bytes, size);
}

bool operator==(const ByteList& a, const ByteList& b) {
  // Empty lists may hold a null pointer, which memcmp must not be given even for zero bytes.
  return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

bool operator<(const ByteList& a, const ByteList& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

bool EncodableValue::Less(const EncodableValue& a, const EncodableValue& b) {
  // An int32_t 5 (index 2) therefore sorts before an int64_t 1 (index 3).
  if (a.index() != b.index()) return a.index() < b.index();
  return VisitValue(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.variant());
        if constexpr (std::is_same_v<T, std::monostate>) {
          return false;
        } else if constexpr (std::is_same_v<T, double>) {
          return Bits(x) < Bits(y);
        } else if constexpr (std::is_same_v<T, std::vector<double>> ||
                             std::is_same_v<T, std::vector<float>>) {
          return LessVector(x, y);
        } else if constexpr (std::is_same_v<T, EncodableMap>) {
          return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(),
                                              [](const auto& p, const auto& q) {
                                                if (p.first < q.first) return true;
                                                if (q.first < p.first) return false;
                                                return p.second < q.second;
                                              });
        } else {
          return x < y;
        }
      },
      a.variant());
}

}  // namespace korvix::toolkit
