// The tolerant reader of the service's JSON data, written once for every model.
//
// The service is loose about types, so the app never fails on a missing or mistyped field:
//   text           the text form of whatever value is present; "" when absent or null
//   optional text  the same, but none when absent or null
//   integer        an integer literal as it is; a text holding an integer is parsed; anything
//                  else (absent, null, a fraction such as 37.0, a boolean, other text) gives the
//                  field's default
//   flag (is_gr)   true only for true, the integer 1 or the text "1"
//   rows           the objects of an array, in order; other elements are skipped; a missing key
//                  or a value that is not an array gives an empty list
// A key is matched exactly (case-sensitive); when the service repeats a key, the last one wins.
// A field may name an alternate key that is read when the first is absent or null.
//
// Models describe their fields in a table (FieldSpec) and read them with readFields; pages of
// rows are ServicePage<Row>.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json/json.h"

namespace korvix::business {

using JsonValue = korvix::json::Value;

// The member `key` of `object` (exact key, last one wins); nullptr when `object` is not an
// object or has no such member.
const JsonValue* jsonMember(const JsonValue& object, std::string_view key);
// The member `key`, or `altKey` when `key` is absent or null (and `altKey` is not empty);
// nullptr when neither is present and non-null.
const JsonValue* jsonMemberOr(const JsonValue& object, std::string_view key,
                              std::string_view altKey);

// The text form of a value: a text as it is, a number as its literal, true/false, an array or
// object as compact JSON; `nullText` for null or nullptr.
std::string jsonTextForm(const JsonValue* value, std::string_view nullText = "");

// An optional sign and decimal digits within 64 bits; nothing else parses.
std::optional<std::int64_t> parseDecimalInt(std::string_view text);
// An integer literal, or a text that parses as an integer; none otherwise.
std::optional<std::int64_t> jsonInt(const JsonValue* value);

std::string readText(const JsonValue& object, std::string_view key, std::string_view altKey = {});
std::optional<std::string> readOptionalText(const JsonValue& object, std::string_view key,
                                            std::string_view altKey = {});
std::int64_t readInt(const JsonValue& object, std::string_view key, std::int64_t fallback = 0);
bool readIsGr(const JsonValue& object, std::string_view key);

// The envelope's "code": an integer or a text holding one; none otherwise.
std::optional<std::int64_t> readEnvelopeCode(const JsonValue& envelope);
// The envelope's "code" as received, for "api_" + code: its text form, "null" when absent or
// null.
std::string envelopeCodeText(const JsonValue& envelope);

// Row::fromJson of every object in the array under `key`.
template <class Row>
std::vector<Row> readRows(const JsonValue& object, std::string_view key) {
  std::vector<Row> rows;
  const JsonValue* list = jsonMember(object, key);
  if (list == nullptr || !list->is_array()) return rows;
  for (const JsonValue& item : list->items()) {
    if (item.is_object()) rows.push_back(Row::fromJson(item));
  }
  return rows;
}

// One field of a model's table.
template <class M>
struct FieldSpec {
  struct Text {
    std::string M::*member;
  };
  struct OptionalText {
    std::optional<std::string> M::*member;
  };
  struct Int {
    std::int64_t M::*member;
    std::int64_t fallback = 0;
    bool zeroIsFallback = false;  // a stored 0 means "not set" (the node rate)
  };
  struct Flag {
    bool M::*member;
  };
  // Anything else (a list of rows of another model): reads the field from the whole object.
  using Custom = void (*)(M& model, const JsonValue& object);

  std::string_view key;
  std::variant<Text, OptionalText, Int, Flag, Custom> kind;
  std::string_view altKey = {};
};

template <class M>
void readFields(M& model, const JsonValue& object, std::span<const FieldSpec<M>> fields) {
  using F = FieldSpec<M>;
  for (const F& f : fields) {
    if (const auto* t = std::get_if<typename F::Text>(&f.kind)) {
      model.*(t->member) = readText(object, f.key, f.altKey);
    } else if (const auto* o = std::get_if<typename F::OptionalText>(&f.kind)) {
      model.*(o->member) = readOptionalText(object, f.key, f.altKey);
    } else if (const auto* i = std::get_if<typename F::Int>(&f.kind)) {
      std::optional<std::int64_t> v = jsonInt(jsonMemberOr(object, f.key, f.altKey));
      model.*(i->member) = (!v || (i->zeroIsFallback && *v == 0)) ? i->fallback : *v;
    } else if (const auto* b = std::get_if<typename F::Flag>(&f.kind)) {
      model.*(b->member) = readIsGr(object, f.key);
    } else if (const auto* c = std::get_if<typename F::Custom>(&f.kind)) {
      (*c)(model, object);
    }
  }
}

// A page of rows: "rows", "total" (default: the number of rows read) and "current_page"
// (default 1).
template <class Row>
struct ServicePage {
  std::vector<Row> rows;
  std::int64_t total = 0;
  std::int64_t currentPage = 1;

  static ServicePage fromJson(const JsonValue& object) {
    ServicePage page;
    page.rows = readRows<Row>(object, "rows");
    page.total = readInt(object, "total", static_cast<std::int64_t>(page.rows.size()));
    page.currentPage = readInt(object, "current_page", 1);
    return page;
  }
};

}  // namespace korvix::business
