// How conversion reads and writes its generic JSON values: objects hold each key once (a
// repeated key keeps the place of its first member and the value of its last, as Go's generic
// decoding sees it), numbers keep their text, and values are written compact with keys sorted.
#pragma once

#include <string>
#include <string_view>

#include "support/error/error.h"
#include "support/json/json.h"

namespace korvix::share {

using json::Value;

// One JSON text as a generic value with unique keys. The error never repeats the input.
inline Result<Value> ParseShareJson(std::string_view text) {
  auto v = json::ParseValue(text);
  if (!v.ok()) return v.error();
  v->UniqueKeys();
  return v;
}

// The member `name` of an object (exact key), or nullptr.
inline const Value* Member(const Value& object, std::string_view name) { return object.Get(name); }

// The text of a string member, or "" when absent or not a string.
inline std::string MemberText(const Value& object, std::string_view name) {
  const Value* v = object.Get(name);
  return v != nullptr && v->is_string() ? v->text() : std::string();
}

inline Value Text(std::string s) { return Value::String(std::move(s)); }

}  // namespace korvix::share
