/*
 * Turns JSON text into a Tree and back without passing numbers through a double. ParseTree repairs
 * bad UTF-8, then lets nlohmann's SAX parser drive a TreeBuilder, which stores each number through
 * MakeNumber as a binary value holding its digits. Write walks the finished tree recursively and
 * prints those bytes unquoted through NumberText. So in these trees a binary value means a number,
 * and code that tests only is_number() misses parsed ones; IsNumber covers both forms.
 */
#include "engine_helper/share/tree.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "support/json/json.h"
#include "support/text/text.h"

namespace korvix::share {
namespace {

// A tag only: IsNumber, NumberText and Write look at is_binary() and treat a binary value of
// whatever subtype as a number.
constexpr std::uint8_t kNumberSubtype = 0x4e;

// Builds a Tree from nlohmann's SAX events: numbers keep their text, duplicate keys keep the
// first position and the last value (in linear time, even for huge objects), and nesting is
// bounded.
class TreeBuilder {
 public:
  using number_integer_t = Tree::number_integer_t;
  using number_unsigned_t = Tree::number_unsigned_t;
  using number_float_t = Tree::number_float_t;
  using string_t = Tree::string_t;
  using binary_t = Tree::binary_t;

  bool null() { return Put(Tree(nullptr)); }
  bool boolean(bool v) { return Put(Tree(v)); }
  bool number_integer(number_integer_t v) { return Put(MakeNumber(std::to_string(v))); }
  bool number_unsigned(number_unsigned_t v) { return Put(MakeNumber(std::to_string(v))); }
  // The double is ignored in favour of the token text, so 1.0 stays "1.0". Integers too large for
  // 64 bits arrive here as well, so 18446744073709551616 keeps all its digits.
  bool number_float(number_float_t, const string_t& text) { return Put(MakeNumber(text)); }
  bool string(string_t& v) { return Put(Tree(std::move(v))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(Tree::object()); }
  // Holds the name until the value event that follows. Place uses it up before a nested object
  // opens, so one field is enough for all levels.
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Tree::array()); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_position_ = position;
    return false;
  }

  Tree& root() { return root_; }
  bool too_deep() const { return too_deep_; }
  std::size_t error_position() const { return error_position_; }

 private:
  struct Frame {
    // Points into the parent's storage. It stays valid because a parent gains no element while its
    // child is open, and the child's frame is popped before the parent can grow and reallocate.
    Tree* value;
    std::unordered_map<std::string, std::size_t> index;  // objects only
  };

  // Stores v where the parser is (root, array element, or object member) and returns a
  // pointer to where it went.
  Tree* Place(Tree v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.value->is_array()) {
      top.value->get_ref<Tree::array_t&>().push_back(std::move(v));
      return &top.value->get_ref<Tree::array_t&>().back();
    }
    // The cast reaches the vector beneath ordered_map, whose own emplace scans the existing keys
    // and whose operator[] takes a key instead of a position.
    auto& members = static_cast<std::vector<std::pair<const std::string, Tree>>&>(
        top.value->get_ref<Tree::object_t&>());
    auto found = top.index.find(key_);
    // For {"a":1,"b":2,"a":3} the second "a" finds position 0 and overwrites it, giving a=3, b=2.
    if (found != top.index.end()) {
      members[found->second].second = std::move(v);
      return &members[found->second].second;
    }
    // Must come before the next line, which moves key_ away and changes the size that serves as
    // the new member's position.
    top.index.emplace(key_, members.size());
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  bool Put(Tree v) {
    Place(std::move(v));
    return true;
  }

  bool Open(Tree v) {
    // The stack holds the containers already open, so the 1000th nested one is accepted and the
    // 1001st stops the parse.
    if (static_cast<int>(stack_.size()) >= kMaxTreeDepth) {
      too_deep_ = true;
      return false;
    }
    // Place runs before the push so that the new container lands in its parent and not in itself.
    Tree* placed = Place(std::move(v));
    stack_.push_back(Frame{placed, {}});
    return true;
  }

  bool Close() {
    stack_.pop_back();
    return true;
  }

  Tree root_;
  std::vector<Frame> stack_;
  std::string key_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
};

void WriteString(std::string_view s, std::string& out) { json::AppendQuoted(out, s); }

// Recurses once per nesting level. ParseTree bounds that depth, but a tree assembled in code has
// no such limit.
void Write(const Tree& v, std::string& out) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::binary:
      out += NumberText(v);
      return;
    case nlohmann::json::value_t::number_float: {
      char buf[40];
      // 17 significant digits are enough to read the same double back, though 0.1 comes out as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
      out += buf;
      return;
    }
    case nlohmann::json::value_t::string:
      WriteString(v.get_ref<const std::string&>(), out);
      return;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Tree& e : v) {
        if (!first) out.push_back(',');
        first = false;
        Write(e, out);
      }
      out.push_back(']');
      return;
    }
    case nlohmann::json::value_t::object: {
      const auto& members = v.get_ref<const Tree::object_t&>();
      // Sorts pointers, so the tree keeps its input order and no subtree is copied.
      std::vector<const std::pair<const std::string, Tree>*> sorted;
      sorted.reserve(members.size());
      for (const auto& m : members) sorted.push_back(&m);
      std::sort(sorted.begin(), sorted.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      out.push_back('{');
      bool first = true;
      for (const auto* m : sorted) {
        if (!first) out.push_back(',');
        first = false;
        WriteString(m->first, out);
        out.push_back(':');
        Write(m->second, out);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

Result<Tree> ParseTree(std::string_view text) {
  // Declared outside the if because text may become a view of it and is read until parsing ends.
  std::string repaired;
  // nlohmann's parser rejects invalid UTF-8, so the repair has to come first. A byte position in
  // an error then counts in the repaired text.
  if (!text::IsValidUtf8(text)) {
    repaired = ToValidUtf8(text);
    text = repaired;
  }
  TreeBuilder builder;
  const bool ok = Tree::sax_parse(text.begin(), text.end(), &builder,
                                  nlohmann::detail::input_format_t::json, true);
  if (!ok) {
    // Checked first because a refused container ends the parse without a parse_error call, leaving
    // the error position at 0.
    if (builder.too_deep()) {
      return Error::New("JSON nesting too deep", ErrorKind::kInvalidArgument);
    }
    return Error::New("invalid JSON at byte " + std::to_string(builder.error_position()),
                      ErrorKind::kInvalidArgument);
  }
  // root() returns a reference, so without the move the whole tree would be copied.
  return std::move(builder.root());
}

std::string WriteTree(const Tree& tree) {
  std::string out;
  Write(tree, out);
  return out;
}

// The text is not checked and is later written as it stands, so the caller must pass a valid JSON
// number.
Tree MakeNumber(std::string_view text) {
  return Tree::binary(Tree::binary_t::container_type(text.begin(), text.end()), kNumberSubtype);
}

bool IsNumber(const Tree& v) { return v.is_number() || v.is_binary(); }

std::string NumberText(const Tree& v) {
  if (v.is_binary()) {
    const auto& bytes = v.get_binary();
    return std::string(bytes.begin(), bytes.end());
  }
  // Has to precede the next test, since is_number_integer() is also true for unsigned values and
  // 18446744073709551615 would print as -1.
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v.get<double>());
    return buf;
  }
  // A value that is not a number gives an empty string, not an error.
  return std::string();
}

// A name that is already there is stored twice: Member then finds the first one, while WriteTree
// writes both. get_ref throws if the value is not an object.
void AppendNewMember(Tree& object, std::string key, Tree value) {
  auto& members = static_cast<std::vector<std::pair<const std::string, Tree>>&>(
      object.get_ref<Tree::object_t&>());
  members.emplace_back(std::move(key), std::move(value));
}

// Linear search. The pointer refers into the object, so adding members may invalidate it.
const Tree* Member(const Tree& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  for (const auto& m : object.get_ref<const Tree::object_t&>()) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

// A member holding "" looks the same as a missing one; use Member to tell them apart.
std::string MemberText(const Tree& object, std::string_view name) {
  const Tree* v = Member(object, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

bool EqualFoldAscii(std::string_view key, std::string_view name) {
  return text::EqualFold(key, name);
}

std::string_view TrimSpace(std::string_view text) { return text::TrimSpace(text); }

std::string ToValidUtf8(std::string_view text) { return text::ToValidUtf8(text); }

std::string LowerForMatch(std::string_view text) { return text::ToLower(text); }

}  // namespace korvix::share
