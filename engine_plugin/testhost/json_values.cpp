/*
 * Converts JSON text to channel values and channel values back to JSON text. Incoming text is
 * parsed to a Value tree that FromValue walks recursively; outgoing values become a Record tree in
 * ToRecord, which Compact then writes out, and reply lines take the same path. The two directions
 * are not exact inverses: typed number lists come back as ordinary lists, and a number that is not
 * finite is written as null.
 */
#include "engine_plugin/testhost/json_values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "support/json/json.h"

namespace korvix_engine::testing {

using korvix::json::Record;
using korvix::json::Value;
using korvix::toolkit::EncodableList;
using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;

namespace {

// The spelling of the literal picks the type: 7 becomes a 32-bit integer, 3000000000 a 64-bit one,
// and 7.0 or 1e3 a double. An integer too large for 64 bits fails the parse below and also ends up
// as a double.
EncodableValue FromNumber(const Value& v) {
  const std::string& lit = v.text();
  if (lit.find_first_of(".eE") == std::string::npos) {
    int64_t n = 0;
    auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), n);
    // Both checks are needed: ec reports overflow, while end shows whether from_chars stopped
    // before the end of the literal.
    if (ec == std::errc() && end == lit.data() + lit.size()) {
      if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
        return EncodableValue(static_cast<int32_t>(n));
      }
      return EncodableValue(n);
    }
  }
  return EncodableValue(v.number());
}

EncodableValue FromValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return EncodableValue();
    case Value::Kind::kBool:
      return EncodableValue(v.boolean());
    case Value::Kind::kNumber:
      return FromNumber(v);
    case Value::Kind::kString:
      return EncodableValue(v.text());
    case Value::Kind::kArray: {
      EncodableList list;
      for (const Value& item : v.items()) list.push_back(FromValue(item));
      return EncodableValue(std::move(list));
    }
    case Value::Kind::kObject: {
      EncodableMap map;
      for (const auto& [key, item] : v.members()) map[EncodableValue(key)] = FromValue(item);
      return EncodableValue(std::move(map));
    }
  }
  return EncodableValue();
}

Record ToRecord(const EncodableValue& value);

// NaN and infinity have no JSON form, so they become null and keep their place in the array: 1.5,
// NaN, 2 gives [1.5,null,2]. Floats are widened to double first.
template <class T>
Record ArrayOf(const std::vector<T>& items) {
  Record out = Record::array();
  for (const T& item : items) {
    if constexpr (std::is_floating_point_v<T>) {
      out.push_back(std::isfinite(item) ? Record(static_cast<double>(item)) : Record());
    } else {
      out.push_back(item);
    }
  }
  return out;
}

// Tests the alternatives one by one and treats what is left as a map. An alternative added to the
// variant needs its own branch here, or std::get below throws.
Record ToRecord(const EncodableValue& value) {
  const auto& v = value.variant();
  if (std::holds_alternative<std::monostate>(v)) return Record();
  if (const bool* b = std::get_if<bool>(&v)) return Record(*b);
  if (const int32_t* i = std::get_if<int32_t>(&v)) return Record(*i);
  if (const int64_t* l = std::get_if<int64_t>(&v)) return Record(*l);
  if (const double* d = std::get_if<double>(&v)) return std::isfinite(*d) ? Record(*d) : Record();
  if (const std::string* s = std::get_if<std::string>(&v)) return Record(*s);
  if (const auto* bytes = std::get_if<korvix::toolkit::ByteList>(&v))
    return ArrayOf(bytes->ToVector());
  if (const auto* ints = std::get_if<std::vector<int32_t>>(&v)) return ArrayOf(*ints);
  if (const auto* longs = std::get_if<std::vector<int64_t>>(&v)) return ArrayOf(*longs);
  if (const auto* doubles = std::get_if<std::vector<double>>(&v)) return ArrayOf(*doubles);
  if (const auto* floats = std::get_if<std::vector<float>>(&v)) return ArrayOf(*floats);
  if (const auto* list = std::get_if<EncodableList>(&v)) {
    Record out = Record::array();
    for (const EncodableValue& item : *list) out.push_back(ToRecord(item));
    return out;
  }
  Record out = Record::object();
  for (const auto& [key, item] : std::get<EncodableMap>(v)) {
    // JSON allows only text keys, so the integer key 5 is written as "5" and a list key as its own
    // JSON text.
    const std::string* text = key.GetIf<std::string>();
    out[text ? *text : ValueToJson(key)] = ToRecord(item);
  }
  return out;
}

// If writing fails the result is the text null, so callers always receive valid JSON.
std::string Compact(const Record& r) {
  korvix::Result<std::string> text = korvix::json::Marshal(r);
  return text.ok() ? *text : std::string("null");
}

}  // namespace

korvix::Result<EncodableValue> ValueFromJson(std::string_view text) {
  korvix::Result<Value> parsed = korvix::json::ParseValue(text);
  if (!parsed.ok()) return parsed.error();
  return FromValue(*parsed);
}

std::string ValueToJson(const EncodableValue& value) { return Compact(ToRecord(value)); }

std::string ReplyJsonLine(const std::string& method, const Reply& reply) {
  Record line = Record::object();
  line["method"] = method;
  switch (reply.kind) {
    case Reply::Kind::kSuccess:
      line["success"] = ToRecord(reply.value);
      break;
    case Reply::Kind::kError:
      line["error"] = Record::object();
      line["error"]["code"] = reply.code;
      line["error"]["message"] = reply.message;
      break;
    case Reply::Kind::kNotImplemented:
      line["notImplemented"] = true;
      break;
  }
  return Compact(line);
}

}  // namespace korvix_engine::testing
