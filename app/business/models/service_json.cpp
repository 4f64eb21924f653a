/*
 * Finds members in loosely typed JSON and converts them to texts, integers and flags, giving a
 * default or none where a value does not fit. Lookups start at jsonMember; jsonMemberOr adds the
 * alternate key and treats null as absent. The text readers then share jsonTextForm, and the
 * integer readers share jsonInt. The lookups return pointers into the object passed in, so that
 * object must outlive their use.
 */
#include "app/business/models/service_json.h"

#include <limits>

namespace korvix::business {

namespace {

// A number literal without fraction or exponent.
bool isIntegerLiteral(const std::string& literal) {
  // Judges the spelling, not the value: 37.0 and 1e2 are refused although both are whole numbers.
  return literal.find_first_of(".eE") == std::string::npos;
}

}  // namespace

const JsonValue* jsonMember(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const JsonValue* found = nullptr;
  for (const JsonValue::Member& m : object.members()) {
    // The scan goes on after a match so that a later repeat of the key replaces it.
    if (m.first == key) found = &m.second;
  }
  return found;
}

const JsonValue* jsonMemberOr(const JsonValue& object, std::string_view key,
                              std::string_view altKey) {
  const JsonValue* v = jsonMember(object, key);
  // An empty text is a value and does not lead to the alternate key.
  if ((v == nullptr || v->is_null()) && !altKey.empty()) v = jsonMember(object, altKey);
  if (v != nullptr && v->is_null()) return nullptr;
  return v;
}

std::string jsonTextForm(const JsonValue* value, std::string_view nullText) {
  if (value == nullptr) return std::string(nullText);
  switch (value->kind()) {
    case JsonValue::Kind::kNull:
      return std::string(nullText);
    case JsonValue::Kind::kBool:
      return value->boolean() ? "true" : "false";
    case JsonValue::Kind::kNumber:
    case JsonValue::Kind::kString:
      // A number keeps its literal, so 37.0 stays "37.0" and no digits are lost.
      return value->text();
    case JsonValue::Kind::kArray:
    case JsonValue::Kind::kObject:
      return value->Compact();
  }
  return std::string(nullText);
}

std::optional<std::int64_t> parseDecimalInt(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Refuses an empty text and a lone sign.
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the most negative value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    int digit = c - '0';
    // Tests for overflow before multiplying. With value -922337203685477580, the digit 8 passes
    // and gives exactly kMin; for the digit 9 the limit is -922337203685477579, so the number is
    // refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // 9223372036854775808 without a minus sign ends at kMin, whose negation does not fit.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::int64_t> jsonInt(const JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind() == JsonValue::Kind::kNumber) {
    if (!isIntegerLiteral(value->text())) return std::nullopt;
    return parseDecimalInt(value->text());
  }
  if (value->is_string()) return parseDecimalInt(value->text());
  return std::nullopt;
}

std::string readText(const JsonValue& object, std::string_view key, std::string_view altKey) {
  return jsonTextForm(jsonMemberOr(object, key, altKey));
}

std::optional<std::string> readOptionalText(const JsonValue& object, std::string_view key,
                                            std::string_view altKey) {
  const JsonValue* v = jsonMemberOr(object, key, altKey);
  if (v == nullptr) return std::nullopt;
  return jsonTextForm(v);
}

std::int64_t readInt(const JsonValue& object, std::string_view key, std::int64_t fallback) {
  return jsonInt(jsonMember(object, key)).value_or(fallback);
}

bool readIsGr(const JsonValue& object, std::string_view key) {
  const JsonValue* v = jsonMember(object, key);
  if (v == nullptr) return false;
  switch (v->kind()) {
    case JsonValue::Kind::kBool:
      return v->boolean();
    case JsonValue::Kind::kNumber:
      // A literal too large for 64 bits parses to none, which is not equal to 1.
      return isIntegerLiteral(v->text()) && parseDecimalInt(v->text()) == 1;
    case JsonValue::Kind::kString:
      // Compared as text, so "+1" and "01" do not count, though jsonInt reads both as 1.
      return v->text() == "1";
    default:
      return false;
  }
}

std::optional<std::int64_t> readEnvelopeCode(const JsonValue& envelope) {
  return jsonInt(jsonMember(envelope, "code"));
}

std::string envelopeCodeText(const JsonValue& envelope) {
  // A code that is no integer still shows up here: 200.0 gives "200.0" where readEnvelopeCode
  // gives none.
  return jsonTextForm(jsonMember(envelope, "code"), "null");
}

}  // namespace korvix::business
