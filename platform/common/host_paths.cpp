/*
 * Handles paths as text without asking the file system, so Windows paths can be worked on under
 * POSIX and the reverse. The functions take the rules as a parameter and find separators through
 * IsSep. SamePath compares what CleanPath makes of both sides, while the splitting, trimming and
 * joining functions do not normalise the inside of a path.
 */
#include "korvix/platform/host_paths.h"

#include <vector>

#include "support/text/text.h"

namespace korvix::platform {
namespace {

bool IsSep(char c, const PathRules& rules) {
  return c == rules.separator || (rules.separator == '\\' && c == '/');
}

}  // namespace

std::string CleanPath(std::string_view path, const PathRules& rules) {
  if (rules.strip_verbatim_prefix && path.substr(0, 4) == "\\\\?\\") path.remove_prefix(4);
  std::string out;
  out.reserve(path.size() + 2);
  size_t i = 0;
  if (rules.separator == '\\') {
    // The drive goes straight to the output and not into parts, so no ".." can remove it.
    if (path.size() >= 2 && path[1] == ':') {
      out.append(path.data(), 2);
      i = 2;
    } else if (path.size() >= 2 && IsSep(path[0], rules) && IsSep(path[1], rules)) {
      out.append(2, '\\');
      i = 2;
    }
  }
  const bool absolute = i < path.size() && IsSep(path[i], rules);
  if (absolute) out.append(1, rules.separator);
  std::vector<std::string_view> parts;
  while (i < path.size()) {
    while (i < path.size() && IsSep(path[i], rules)) ++i;
    size_t start = i;
    while (i < path.size() && !IsSep(path[i], rules)) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // In "a/../../b" the first ".." removes "a" and the second is kept, giving "../b". In an
      // absolute path a ".." at the root is dropped: "C:\..\a" becomes "C:\a".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(rules.separator);
    out.append(parts[k]);
  }
  if (out.empty()) return std::string(1, '.');
  return out;
}

bool SamePath(std::string_view a, std::string_view b, const PathRules& rules) {
  const std::string ca = CleanPath(a, rules), cb = CleanPath(b, rules);
  // Only ASCII letters are folded; other letters must match exactly.
  return rules.ignore_case ? text::EqualFoldAscii(ca, cb) : ca == cb;
}

std::string_view PathDir(std::string_view path, const PathRules& rules) {
  size_t i = path.size();
  while (i > 0 && !IsSep(path[i - 1], rules)) --i;
  if (i == 0) return {};
  return path.substr(0, i - 1);
}

std::string_view PathBase(std::string_view path, const PathRules& rules) {
  size_t i = path.size();
  while (i > 0 && !IsSep(path[i - 1], rules)) --i;
  return path.substr(i);
}

std::string TrimFolderPath(std::string_view path, const PathRules& rules) {
  // The shortest path that is cut: a separator after the root, or "/." after at least two
  // characters.
  const size_t root = rules.separator == '\\' ? 3 : 1;
  // Keeps "/." whole under POSIX rules, where root alone would let it be cut to nothing.
  const size_t dot_root = root > 2 ? root : 2;
  for (;;) {
    if (path.size() > root && IsSep(path.back(), rules)) {
      path.remove_suffix(1);
    } else if (path.size() > dot_root && path.back() == '.' &&
               IsSep(path[path.size() - 2], rules)) {
      path.remove_suffix(2);
    } else {
      break;
    }
  }
  return std::string(path);
}

std::string JoinPath(std::string_view dir, std::string_view name, const PathRules& rules) {
  // Leading separators are dropped, so the name always lands below dir.
  if (dir.empty()) return std::string(name);
  while (!name.empty() && IsSep(name.front(), rules)) name.remove_prefix(1);
  std::string out(dir);
  if (!IsSep(out.back(), rules)) out.push_back(rules.separator);
  out.append(name);
  return out;
}

}  // namespace korvix::platform
