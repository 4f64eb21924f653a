/*
 * Finds the running program's path by reading a link in /proc.
 */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "korvix/platform/executable_path.h"

namespace korvix::platform {

Result<std::string> OwnExecutablePath(bool resolve_links) {
  // /proc/self/exe already names the file with every link resolved.
  (void)resolve_links;
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts without an error, so a completely filled buffer is taken as a cut path and
  // reported as ENAMETOOLONG.
  if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
    int e = n < 0 ? errno : ENAMETOOLONG;
    return Error::System("own executable path", e, ::strerror(e));
  }
  buf.resize(static_cast<size_t>(n));
  return buf;
}

}  // namespace korvix::platform
