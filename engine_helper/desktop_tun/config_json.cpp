/*
 * Turns JSON text into a tree and back, and reads single values out of it with the error texts a
 * Go decoder would give. A caller parses a text, looks members up by name and passes each value to
 * the typed read for its target. Those reads report a failure through the returned Error and write
 * the target only once the value has passed its checks. Encoding runs the other way: the library's
 * compact dump goes through one more pass that escapes characters. No state is kept between calls.
 */
#include "engine_helper/desktop_tun/config_json.h"

#include <limits>

#include "support/quote/quote.h"
#include "support/text/text.h"

namespace korvix::desktop_tun::cfgjson {
bool EqualFold(std::string_view a, std::string_view b) { return text::EqualFold(a, b); }

// The loop runs on after a match so that a later key wins: in {"name":1,"NAME":2} a lookup of
// "name" gives the 2. The pointer leads into the object itself, and ordered_json keeps its members
// in a vector, so adding or removing a member can leave it dangling.
const Json* Member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFold(it.key(), name)) found = &it.value();
  }
  return found;
}

Json* Member(Json& object, std::string_view name) {
  // The static_cast picks the const overload; without it this function would call itself without
  // end. The const_cast only gives back the write access the caller already had.
  return const_cast<Json*>(Member(static_cast<const Json&>(object), name));
}

Result<Json> Parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    if (e.byte >= text.size()) return Error::New("unexpected end of JSON input");
    // The library counts bytes from 1, so "[x,1]" is refused at byte 2.
    return Error::New("invalid JSON at byte " + std::to_string(e.byte));
  } catch (const std::exception& e) {
    // Not every refusal is a parse_error: a number too large for a double, such as 1e999, is
    // thrown as out_of_range and ends here.
    return Error::New("invalid JSON");
  }
}

const char* KindName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::null:
      return "null";
    // Signed, unsigned and floating-point values are separate types to the library but one kind in
    // the error texts.
    default:
      return "number";
  }
}

Error TypeError(const Json& value, std::string_view field, std::string_view type) {
  return Error::New(std::string("json: cannot unmarshal ") + KindName(value) +
                    " into Go struct field " + std::string(field) + " of type " +
                    std::string(type));
}

Error ReadString(const Json& value, std::string_view field, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return TypeError(value, field, "string");
  out = value.get<std::string>();
  return {};
}

Error ReadStrings(const Json& value, std::string_view field, std::vector<std::string>& out) {
  if (value.is_null()) {
    // A null empties the list, whereas the scalar reads leave their target alone.
    out.clear();
    return {};
  }
  if (!value.is_array()) return TypeError(value, field, "[]string");
  // The elements are gathered aside, so a wrong one in the middle leaves out untouched. A null
  // element becomes an empty string, because s starts empty each time.
  std::vector<std::string> list;
  for (const Json& v : value) {
    std::string s;
    if (Error e = ReadString(v, field, s)) return e;
    list.push_back(std::move(s));
  }
  out = std::move(list);
  return {};
}

Error ReadInt64(const Json& value, std::string_view field, int64_t& out) {
  if (value.is_null()) return {};
  // is_number_integer is also true for unsigned values, hence the second test. Parsed text reaches
  // this branch only with a negative number such as -5; the parser stores 5 as unsigned.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    out = value.get<int64_t>();
    return {};
  }
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(value.get<uint64_t>());
    return {};
  }
  // Numbers of the right kind but the wrong range or form end here, with their text in the
  // message: 9223372036854775808 is one above the limit, and 1.5 is no integer.
  if (value.is_number()) {
    return Error::New("json: cannot unmarshal number " + value.dump() + " into Go struct field " +
                      std::string(field) + " of type int64");
  }
  return TypeError(value, field, "int64");
}

Error ReadUint32(const Json& value, std::string_view field, uint32_t& out) {
  if (value.is_null()) return {};
  if (value.is_number_unsigned() && value.get<uint64_t>() <= 0xFFFFFFFFull) {
    out = static_cast<uint32_t>(value.get<uint64_t>());
    return {};
  }
  // Takes integers stored as signed, such as a Json built from an int. An unsigned value refused
  // above is refused here too: 4294967296 exceeds the limit, and one above the int64 range turns
  // negative.
  if (value.is_number_integer() && value.get<int64_t>() >= 0 &&
      value.get<int64_t>() <= 0xFFFFFFFFll) {
    out = static_cast<uint32_t>(value.get<int64_t>());
    return {};
  }
  if (value.is_number()) {
    return Error::New("json: cannot unmarshal number " + value.dump() + " into Go struct field " +
                      std::string(field) + " of type uint32");
  }
  return TypeError(value, field, "uint32");
}

Error ReadBool(const Json& value, std::string_view field, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return TypeError(value, field, "bool");
  out = value.get<bool>();
  return {};
}

namespace {

std::string HtmlSafe(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two bytes just consumed; the loop's own step passes the first.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

// Outside strings the compact form holds none of the escaped characters, so escaping the whole
// text only touches string contents.
std::string Encode(const Json& value) {
  // The -1 selects the compact form. With ensure_ascii false, U+2028 stays as raw bytes for
  // HtmlSafe to find, and the replace handler keeps dump from throwing on invalid UTF-8.
  return HtmlSafe(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string Quote(std::string_view text) { return Encode(Json(std::string(text))); }

std::string GoQuote(std::string_view s) { return quote::Quote(s); }

}  // namespace korvix::desktop_tun::cfgjson
