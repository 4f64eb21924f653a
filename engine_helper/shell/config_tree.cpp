/*
 * Wraps the JSON library for parsing, writing and member lookup, with lookups that treat a value
 * of the wrong shape as a missing one.
 */
#include "engine_helper/shell/config_tree.h"

#include "support/json/json.h"

namespace korvix::helper_shell {

Result<Tree> DecodeTree(std::string_view text) { return json::Parse(text); }

// A decoded tree never holds NaN or infinities, the only values the writer refuses.
std::string EncodeIndented(const Tree& tree) {
  // The "null" fallback keeps the result valid JSON even if writing fails.
  auto out = json::MarshalIndent(tree, "", "  ");
  return out.ok() ? std::move(out).value() : std::string("null");
}

std::string EncodeCompact(const Tree& tree) {
  auto out = json::Marshal(tree);
  return out.ok() ? std::move(out).value() : std::string("null");
}

// The pointer leads into the tree itself, so writing through it edits the tree.
Tree* Member(Tree& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const Tree* Member(const Tree& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A member holding "" cannot be told from a missing one here.
std::string MemberText(const Tree& object, std::string_view name) {
  const Tree* m = Member(object, name);
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

}  // namespace korvix::helper_shell
