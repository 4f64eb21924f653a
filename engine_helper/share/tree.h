// The generic JSON tree that conversion works on: objects keep their members in input order
// (written sorted, as Go writes a map), and numbers read from outside keep their text (Go's
// json.Number), so that a value a link or a JSON outbound carries leaves exactly as it came.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/error/error.h"

namespace korvix::share {

using Tree = nlohmann::ordered_json;

// Deepest nesting a parsed text may have; deeper input is refused rather than risking the
// stack of every recursive step after it.
inline constexpr int kMaxTreeDepth = 1000;

// Parses one JSON text (RFC 8259, nothing but white space after it). Numbers are kept as
// their text (see MakeNumber). Invalid UTF-8 inside strings becomes U+FFFD, as Go decodes it.
// The error never repeats the input.
Result<Tree> ParseTree(std::string_view text);

// Writes the tree compactly as Go's encoding/json writes a generic value: object members
// sorted by key bytes, strings with Go's escapes ("<" as \u003c, invalid UTF-8 as \ufffd, ...).
std::string WriteTree(const Tree& tree);

// A number kept as its JSON text.
Tree MakeNumber(std::string_view text);
bool IsNumber(const Tree& v);
// The JSON text of a number value (kept text, or the integer written in decimal).
std::string NumberText(const Tree& v);

// Adds a member that the caller knows is not there yet, without the linear search of
// operator[] (objects from outside may hold very many members).
void AppendNewMember(Tree& object, std::string key, Tree value);

// The member `name` of an object (exact match), or nullptr.
const Tree* Member(const Tree& object, std::string_view name);
// The text of a string member, or "" when absent or not a string.
std::string MemberText(const Tree& object, std::string_view name);

// Go's strings.EqualFold (a member name against a known one).
bool EqualFoldAscii(std::string_view key, std::string_view ascii_name);

// Go's strings.TrimSpace (Unicode white space at both ends).
std::string_view TrimSpace(std::string_view text);

// Each byte that does not start a valid UTF-8 sequence becomes U+FFFD (as Go decodes JSON).
std::string ToValidUtf8(std::string_view text);

// Go's strings.ToLower (names are compared after it: "TLS", "WebSocket", ...).
std::string LowerForMatch(std::string_view text);

}  // namespace korvix::share
