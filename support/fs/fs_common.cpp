#include "support/fs/fs.h"

namespace korvix::fs {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/' && out.back() != kSeparator) out.push_back(kSeparator);
  out.append(name);
  return out;
}

bool IsValidName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
#ifdef _WIN32
    if (c == '\\' || c == ':') return false;
#endif
  }
  return true;
}

}  // namespace korvix::fs
