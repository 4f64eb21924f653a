// The generic JSON tree every configuration step works on, and its text forms: the helper's
// generic JSON rules (numbers read as float64, the last of repeated keys wins, keys written in
// byte order, <, >, &, U+2028 and U+2029 escaped, invalid UTF-8 as U+FFFD).
#pragma once

#include <string>
#include <string_view>

#include "support/error/error.h"
#include "support/json/json.h"

namespace korvix::helper_shell {

using Tree = json::Tree;

// One JSON value; nothing but white space around it. The error never repeats the input (it
// may hold secrets).
Result<Tree> DecodeTree(std::string_view text);

// Two-space indented, no trailing newline.
std::string EncodeIndented(const Tree& tree);
// Compact.
std::string EncodeCompact(const Tree& tree);

// The member `name` of an object, or nullptr when `object` is not an object or lacks it.
Tree* Member(Tree& object, std::string_view name);
const Tree* Member(const Tree& object, std::string_view name);
// The member's text, or "" when absent or not a string.
std::string MemberText(const Tree& object, std::string_view name);

}  // namespace korvix::helper_shell
