/*
 * Holds what both backends share: joining paths, deciding what counts as a single name, and
 * building errors for failures that carry no system code.
 */
#include "support/fs/fs.h"
#include "support/fs/fs_internal.h"

namespace korvix::fs {

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // A separator already at the end is not doubled, and an empty folder gives the bare name.
  if (!out.empty() && out.back() != '/' && out.back() != kSeparator) out.push_back(kSeparator);
  out.append(name);
  return out;
}

bool IsValidName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // A NUL would cut the name short once it is passed on as a C string, so "a\0b" would reach the
    // file "a".
    if (c == '/' || c == '\0') return false;
#ifdef _WIN32
    if (c == '\\' || c == ':') return false;
#endif
  }
  return true;
}

namespace internal {

Error PlainError(std::string_view op, std::string_view path, std::string_view reason,
                 ErrorKind kind) {
  std::string msg(op);
  msg += ' ';
  msg += path;
  msg += ": ";
  msg += reason;
  return Error::New(std::move(msg), kind);
}

Error BadName(std::string_view op, std::string_view name) {
  return PlainError(op, name, "invalid file name", ErrorKind::kInvalidArgument);
}

}  // namespace internal

}  // namespace korvix::fs
