// The order-keeping Value and the SAX-based readers.
#include <charconv>
#include <cmath>

#include "support/json/json.h"
#include "support/text/text.h"

namespace korvix::json {

// ---------------------------------------------------------------- Value

Value::Value(const Value& other) { *this = other; }

// Builds the whole copy in a local Value and moves it in at the end. Until then *this is
// untouched, so other may be a child of *this, and an allocation that throws midway leaves the old
// value in place.
Value& Value::operator=(const Value& other) {
  if (this == &other) return *this;
  Value copy;
  // Copy with a work list instead of recursion; children are sized once, so the pointers stay.
  std::vector<std::pair<Value*, const Value*>> work{{&copy, &other}};
  while (!work.empty()) {
    auto [d, s] = work.back();
    work.pop_back();
    d->kind_ = s->kind_;
    d->boolean_ = s->boolean_;
    d->number_ = s->number_;
    d->text_ = s->text_;
    d->items_.resize(s->items_.size());
    for (std::size_t i = 0; i < s->items_.size(); ++i)
      work.emplace_back(&d->items_[i], &s->items_[i]);
    // Reserved up front: the slots handed out below must not move.
    d->members_.reserve(s->members_.size());
    // Names are copied here, while each value starts as a placeholder that the work list fills
    // later.
    for (const Member& m : s->members_) d->members_.emplace_back(m.first, Value());
    for (std::size_t i = 0; i < s->members_.size(); ++i) {
      work.emplace_back(&d->members_[i].second, &s->members_[i].second);
    }
  }
  *this = std::move(copy);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  // Without this check Release would drop the very children that are about to be moved.
  if (this == &other) return *this;
  Release();
  kind_ = other.kind_;
  boolean_ = other.boolean_;
  number_ = other.number_;
  text_ = std::move(other.text_);
  items_ = std::move(other.items_);
  members_ = std::move(other.members_);
  // The moved-from value becomes a plain null; otherwise it would still claim to be, say, an array
  // whose items have gone.
  other.kind_ = Kind::kNull;
  return *this;
}

Value::~Value() { Release(); }

// Takes the children apart level by level so that destroying a deep value does not recurse.
void Value::Release() noexcept {
  // Leaves stop here, and so does each node the loop below has emptied: when its destructor calls
  // Release again there is nothing left to take, which keeps the call depth constant.
  if (items_.empty() && members_.empty()) return;
  std::vector<Value> work;
  auto take = [&work](Value& v) {
    for (Value& c : v.items_) work.push_back(std::move(c));
    v.items_.clear();
    for (Member& m : v.members_) work.push_back(std::move(m.second));
    v.members_.clear();
  };
  take(*this);
  while (!work.empty()) {
    Value v = std::move(work.back());
    work.pop_back();
    take(v);
  }
}

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.boolean_ = b;
  return v;
}

// Keeps the text beside the parsed double: Compact writes the text as given, ToTree uses the
// double. The literal is not validated here.
Value Value::Number(std::string literal) {
  Value v;
  v.kind_ = Kind::kNumber;
  double d = 0;
  auto r = std::from_chars(literal.data(), literal.data() + literal.size(), d);
  // On a range error from_chars leaves d unmodified, so 1e400 would otherwise read as 0; as
  // HUGE_VAL, ToTree refuses it.
  if (r.ec == std::errc::result_out_of_range) d = HUGE_VAL;
  v.number_ = d;
  v.text_ = std::move(literal);
  return v;
}

// Stores both parts without comparing them, so the caller must pass a value that matches the
// literal.
Value Value::Number(std::string literal, double value) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.number_ = value;
  v.text_ = std::move(literal);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.text_ = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kArray;
  v.items_ = std::move(items);
  return v;
}

// Members keep their order and their duplicates; Find and ToTree decide which duplicate counts.
Value Value::Object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}

// Searches from the back so the last duplicate wins, but an exact spelling beats a later one that
// differs only in case: with "cmd" then "CMD", Find("cmd") returns the first. Returns null for a
// non-object or an absent key. The pointer refers into this value's own members and is good only
// while they stay in place.
const Value* Value::Find(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  const Value* folded = nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
    if (!folded && text::EqualFold(it->first, key)) folded = &it->second;
  }
  return folded;
}

const char* KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kArray:
      return "array";
    case Value::Kind::kObject:
      return "object";
  }
  // Reached only if kind holds something other than the enumerators above.
  return "value";
}

// Writes without recursion: a scalar is appended at once, a container writes its opening bracket
// and pushes a frame whose next is the index of the child to write. For [1,[]] the outer frame
// writes 1, then a comma and the inner bracket; the inner frame closes first, then the outer.
std::string Value::Compact() const {
  std::string out;
  struct Frame {
    const Value* v;
    std::size_t next;
  };
  std::vector<Frame> stack;
  auto write = [&](const Value& v) {
    switch (v.kind_) {
      case Kind::kNull:
        out += "null";
        break;
      case Kind::kBool:
        out += v.boolean_ ? "true" : "false";
        break;
      case Kind::kNumber:
        out += v.text_;
        break;
      case Kind::kString:
        AppendQuoted(out, v.text_);
        break;
      case Kind::kArray:
        out.push_back('[');
        stack.push_back({&v, 0});
        break;
      case Kind::kObject:
        out.push_back('{');
        stack.push_back({&v, 0});
        break;
    }
  };
  write(*this);
  while (!stack.empty()) {
    Frame& f = stack.back();
    // write may push a frame and reallocate the stack, which would leave f dangling. So v is
    // copied out here and next is advanced before write is called; f must not be used after that.
    const Value* v = f.v;
    std::size_t n = v->is_array() ? v->items_.size() : v->members_.size();
    // An empty container gets here on its first visit and closes directly, giving [] or {}.
    if (f.next == n) {
      out.push_back(v->is_array() ? ']' : '}');
      stack.pop_back();
      continue;
    }
    std::size_t i = f.next++;
    if (i > 0) out.push_back(',');
    if (v->is_array()) {
      write(v->items_[i]);
    } else {
      AppendQuoted(out, v->members_[i].first);
      out.push_back(':');
      write(v->members_[i].second);
    }
  }
  return out;
}

// Converts with a work list of target slots and their sources. Only the double of a number is
// carried over, so 1.50 becomes 1.5. The first number that is not finite ends the conversion with
// an error, and the partly built tree is discarded.
Result<Tree> Value::ToTree() const {
  Tree root;
  std::vector<std::pair<Tree*, const Value*>> work{{&root, this}};
  // Parents are filled before their children are visited, and a container is never resized
  // after its children's slots were handed out, so the pointers stay valid.
  while (!work.empty()) {
    auto [d, s] = work.back();
    work.pop_back();
    switch (s->kind_) {
      case Kind::kNull:
        *d = nullptr;
        break;
      case Kind::kBool:
        *d = s->boolean_;
        break;
      case Kind::kNumber:
        if (!std::isfinite(s->number_)) {
          return Error::New("json: cannot unmarshal number into Go value of type float64");
        }
        *d = s->number_;
        break;
      case Kind::kString:
        *d = s->text_;
        break;
      case Kind::kArray:
        *d = Tree::array();
        // All slots are appended before any address is taken, because push_back may move the
        // earlier ones.
        for (std::size_t i = 0; i < s->items_.size(); ++i) d->push_back(nullptr);
        for (std::size_t i = 0; i < s->items_.size(); ++i)
          work.emplace_back(&(*d)[i], &s->items_[i]);
        break;
      case Kind::kObject: {
        *d = Tree::object();
        // The last of repeated keys wins: assign in order, then visit only the winners.
        for (const Member& m : s->members_) (*d)[m.first] = nullptr;
        for (const Member& m : s->members_) {
          work.emplace_back(&(*d)[m.first], &m.second);
        }
        // Earlier duplicates were pushed first and so are visited last; drop them by keeping
        // only the last push for each key.
        std::set<std::string_view> seen;
        // This object's own entry is already popped, so its pushes are exactly the entries from
        // base on, and member i sits at base + i.
        std::size_t base = work.size() - s->members_.size();
        std::vector<std::pair<Tree*, const Value*>> kept;
        // Walking backwards meets the last duplicate first. For {"k":1,"k":2} both pushes target
        // the same slot; i = 1 is kept and i = 0 is skipped. A skipped value is never visited, so
        // an out-of-range number in it causes no error.
        for (std::size_t i = s->members_.size(); i-- > 0;) {
          if (seen.insert(s->members_[i].first).second) kept.push_back(work[base + i]);
        }
        work.resize(base);
        work.insert(work.end(), kept.begin(), kept.end());
        break;
      }
    }
  }
  return root;
}

}  // namespace korvix::json
