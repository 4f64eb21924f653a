// Editing Values as generic maps and writing them as Go writes a generic tree. Everything here
// walks with work lists, so deep values do not recurse.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/json/json.h"

namespace korvix::json {

// The text keeps all 64 bits while the double rounds past 2^53: 9007199254740993 stays exact as
// text but becomes 9007199254740992 as a double.
Value Value::Int(std::int64_t n) { return Number(std::to_string(n), static_cast<double>(n)); }

// Scans from the back so that the last of repeated keys wins, in step with UniqueKeys and
// CompactSorted: {"a":1,"A":2,"a":3} gives 3 for "a". Null means either no such key or not an
// object. The pointer leads into members_, so a later Set or Erase on this value can invalidate
// it.
const Value* Value::Get(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Value* Value::Get(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->Get(key));
}

// Leaves exactly one member named `key`: in the place of its first occurrence, or at the end if
// there was none. The reference returned points into members_ and may not outlive the next Set or
// Erase here.
Value& Value::Set(std::string_view key, Value v) {
  // Any other kind is replaced and its contents are lost: Set("k", "v") on [1] leaves {"k":"v"}.
  if (kind_ != Kind::kObject) *this = Object();
  // The size doubles as the "not found" mark, since no member can have that index.
  std::size_t first = members_.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].first == key) {
      if (first != members_.size()) continue;  // a later repeat: dropped
      first = kept;
    }
    // Compacts in place and skips moving a member onto itself. With key "a" and members a, A, a:
    // first becomes 0, kept reaches 2, the third is skipped, and the erase below cuts the tail
    // from index 2.
    if (kept != i) members_[kept] = std::move(members_[i]);
    ++kept;
  }
  const bool found = first != members_.size();
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(kept), members_.end());
  if (!found) {
    members_.emplace_back(std::string(key), std::move(v));
    return members_.back().second;
  }
  members_[first].second = std::move(v);
  return members_[first].second;
}

// Removes every repeat of the key, so that an earlier duplicate does not come back to light
// through Get.
bool Value::Erase(std::string_view key) {
  if (kind_ != Kind::kObject) return false;
  const std::size_t before = members_.size();
  members_.erase(std::remove_if(members_.begin(), members_.end(),
                                [key](const Member& m) { return m.first == key; }),
                 members_.end());
  return members_.size() != before;
}

// Each object, at any depth, keeps a key's first place and last value: {"k":1,"j":2,"k":3} becomes
// {"k":3,"j":2}. Children are queued only once their own container is final, so the queued
// pointers stay valid.
void Value::UniqueKeys() {
  std::vector<Value*> work{this};
  while (!work.empty()) {
    Value* v = work.back();
    work.pop_back();
    if (v->kind_ == Kind::kArray) {
      for (Value& item : v->items_) work.push_back(&item);
      continue;
    }
    if (v->kind_ != Kind::kObject) continue;
    std::vector<Member> unique;
    unique.reserve(v->members_.size());  // never reallocated: the index points into it
    std::unordered_map<std::string_view, std::size_t> index;
    for (Member& m : v->members_) {
      auto found = index.find(m.first);
      if (found != index.end()) {
        // The earlier value is dropped here with its whole subtree, which is therefore never
        // walked.
        unique[found->second].second = std::move(m.second);
        continue;
      }
      unique.push_back(std::move(m));
      // The view must be of the key in `unique`, because m.first has just been moved from.
      index.emplace(unique.back().first, unique.size() - 1);
    }
    v->members_ = std::move(unique);
    for (Member& m : v->members_) work.push_back(&m.second);
  }
}

std::string Value::CompactSorted() const {
  std::string out;
  struct Frame {
    const Value* v;
    std::vector<const Member*> sorted;  // objects only
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  // Writes a scalar whole, or writes the opening bracket and pushes a frame for the loop below to
  // finish.
  auto write = [&](const Value& v) {
    switch (v.kind_) {
      case Kind::kNull:
        out += "null";
        return;
      case Kind::kBool:
        out += v.boolean_ ? "true" : "false";
        return;
      case Kind::kNumber:
        out += v.text_;
        return;
      case Kind::kString:
        AppendQuoted(out, v.text_);
        return;
      case Kind::kArray:
        out.push_back('[');
        stack.push_back(Frame{&v, {}, 0});
        return;
      case Kind::kObject: {
        out.push_back('{');
        Frame f{&v, {}, 0};
        f.sorted.reserve(v.members_.size());
        for (const Member& m : v.members_) f.sorted.push_back(&m);
        // Stability keeps repeats in document order, so the last of an equal run is the last one
        // written. Keys b, a, B, b, c sort to B, a, b, b, c, and the first b is then skipped,
        // which leaves four.
        std::stable_sort(f.sorted.begin(), f.sorted.end(),
                         [](const Member* a, const Member* b) { return a->first < b->first; });
        // Of repeated keys the last one counts, as when decoding into a map.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < f.sorted.size(); ++i) {
          if (i + 1 < f.sorted.size() && f.sorted[i + 1]->first == f.sorted[i]->first) continue;
          f.sorted[kept++] = f.sorted[i];
        }
        f.sorted.resize(kept);
        stack.push_back(std::move(f));
        return;
      }
    }
  };
  write(*this);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const bool array = f.v->is_array();
    const std::size_t n = array ? f.v->items_.size() : f.sorted.size();
    if (f.next == n) {
      out.push_back(array ? ']' : '}');
      stack.pop_back();
      continue;
    }
    const std::size_t i = f.next++;
    if (i > 0) out.push_back(',');
    if (array) {
      write(f.v->items_[i]);  // may grow the stack: `f` is not used after this
    } else {
      // Points into the tree and not into the frame, so it stays valid when write() grows the
      // stack.
      const Member* m = f.sorted[i];
      AppendQuoted(out, m->first);
      out.push_back(':');
      write(m->second);
    }
  }
  return out;
}

// The match is exact and case-sensitive: "TUN" is not accepted. The is_string test has to come
// first, because get_ref throws on another type.
bool IsTunInbound(const Tree& inbound) {
  if (!inbound.is_object()) return false;
  auto protocol = inbound.find("protocol");
  return protocol != inbound.end() && protocol->is_string() &&
         protocol->get_ref<const std::string&>() == "tun";
}

bool IsTunInbound(const Value& inbound) {
  const Value* protocol = inbound.Get("protocol");
  return protocol != nullptr && protocol->is_string() && protocol->text() == "tun";
}

}  // namespace korvix::json
