/*
 * Models a file tree as a flat collection of paths with a kind, where a folder's contents are the
 * entries whose path starts with its own. Paths are compared through Key, which folds slashes and,
 * if set, ASCII case. Lookups and removals count in calls, and removed keeps the paths as the
 * caller spelled them.
 */
#include "korvix/platform/fake/file_tree.h"

#include <algorithm>

#include "support/text/text.h"

namespace korvix::platform::fake {

std::string FakeFileTree::Key(const std::string& path) const {
  std::string k = path;
  std::replace(k.begin(), k.end(), '/', '\\');
  if (case_insensitive) {
    k = text::AsciiToLower(k);
  }
  return k;
}

bool FakeFileTree::Under(const std::string& path, const std::string& folder) const {
  // The added separator keeps a\bc from counting as under a\b, and a folder from counting as under
  // itself.
  std::string p = Key(path), f = Key(folder) + "\\";
  return p.compare(0, f.size(), f) == 0;
}

bool FakeFileTree::Exists(const std::string& path) const {
  const_cast<FakeFileTree*>(this)->calls++;
  for (const auto& [p, kind] : entries) {
    if (Key(p) == Key(path)) return true;
  }
  return false;
}

bool FakeFileTree::RemoveTree(const std::string& path) {
  ++calls;
  bool any = false;
  for (auto it = entries.begin(); it != entries.end();) {
    if (Key(it->first) == Key(path) || Under(it->first, path)) {
      it = entries.erase(it);
      any = true;
    } else {
      ++it;
    }
  }
  if (any) removed.push_back(path);
  // A path that matched nothing is a success too, but is not added to removed.
  return true;
}

bool FakeFileTree::RemoveFile(const std::string& path) {
  ++calls;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (Key(it->first) != Key(path)) continue;
    if (it->second == Kind::kFolder) return false;
    entries.erase(it);
    removed.push_back(path);
    return true;
  }
  // A missing file counts as removed, while a folder is refused above.
  return true;
}

bool FakeFileTree::RemoveEmptyFolder(const std::string& path) {
  ++calls;
  for (const auto& [p, kind] : entries) {
    if (Under(p, path)) return false;
  }
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (Key(it->first) == Key(path) && it->second == Kind::kFolder) {
      entries.erase(it);
      removed.push_back(path);
      return true;
    }
  }
  // Unlike RemoveFile, a missing entry fails here, and so does one that is not a folder.
  return false;
}

bool FakeFileTree::SamePath(const std::string& a, const std::string& b) const {
  return Key(a) == Key(b);
}

}  // namespace korvix::platform::fake
