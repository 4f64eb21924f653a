#include "korvix/platform/known_folders.h"

namespace korvix::platform {

std::string JoinPath(std::string_view dir, std::string_view name) {
#ifdef _WIN32
  constexpr char kSep = '\\';
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
#else
  constexpr char kSep = '/';
  auto is_sep = [](char c) { return c == '/'; };
#endif
  std::string out(dir);
  if (out.empty()) return std::string(name);
  while (!name.empty() && is_sep(name.front())) name.remove_prefix(1);
  if (!is_sep(out.back())) out.push_back(kSep);
  out.append(name);
  return out;
}

}  // namespace korvix::platform
