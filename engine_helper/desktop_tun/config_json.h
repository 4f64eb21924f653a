// JSON helpers for the helper's configuration and journal: Go-style case-folded member lookup,
// typed reads with Go's error texts, and the compact encoding with HTML-safe escapes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error/error.h"

namespace korvix::desktop_tun::cfgjson {

using Json = nlohmann::ordered_json;

// Go's strings.EqualFold, as Go's decoder matches member names.
bool EqualFold(std::string_view a, std::string_view b);

// The member of an object that a Go decoder would fill the field `name` from: the last member
// whose key equals `name` ignoring case. nullptr when there is none.
const Json* Member(const Json& object, std::string_view name);
Json* Member(Json& object, std::string_view name);

// Parses one JSON text (exactly one value, white space around it allowed).
Result<Json> Parse(std::string_view text);

// The JSON kind as Go's decoder names it in type errors ("string", "number", "object", ...).
const char* KindName(const Json& value);
// "json: cannot unmarshal <kind> into Go struct field <field> of type <type>".
Error TypeError(const Json& value, std::string_view field, std::string_view type);

// Typed reads; a JSON null leaves the target unchanged, as Go's decoder does.
Error ReadString(const Json& value, std::string_view field, std::string& out);
Error ReadStrings(const Json& value, std::string_view field, std::vector<std::string>& out);
Error ReadInt64(const Json& value, std::string_view field, int64_t& out);
Error ReadUint32(const Json& value, std::string_view field, uint32_t& out);
Error ReadBool(const Json& value, std::string_view field, bool& out);

// Compact text; "<", ">", "&", U+2028 and U+2029 escaped as \u003c-style escapes, invalid UTF-8
// replaced by U+FFFD.
std::string Encode(const Json& value);
// A JSON string literal with the same escapes.
std::string Quote(std::string_view text);

// Go's %q of a text.
std::string GoQuote(std::string_view text);

}  // namespace korvix::desktop_tun::cfgjson
