#include "korvix/platform/invoking_user.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

namespace korvix::platform {

std::optional<uint32_t> InvokingUserId() {
  const char* pk = std::getenv("PKEXEC_UID");
  if (!pk || !*pk || ::geteuid() != 0) return static_cast<uint32_t>(::getuid());
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(pk, &end, 10);
  if (errno != 0 || *pk < '0' || *pk > '9' || !end || *end != '\0' || uid > 0xFFFFFFFEul) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(uid);
}

Error GiveToInvokingUser(const std::string& path) {
  const char* pk = std::getenv("PKEXEC_UID");
  if (!pk || !*pk || ::geteuid() != 0) return Error();
  char* end = nullptr;
  unsigned long uid = std::strtoul(pk, &end, 10);
  if (!end || *end != '\0' || uid > 0xFFFFFFFEul) return Error::New("invalid PKEXEC_UID");
  gid_t gid = static_cast<gid_t>(-1);
  if (const passwd* pw = ::getpwuid(static_cast<uid_t>(uid))) gid = pw->pw_gid;
  if (::fchownat(AT_FDCWD, path.c_str(), static_cast<uid_t>(uid), gid, AT_SYMLINK_NOFOLLOW) != 0) {
    int e = errno;
    return Error::System("chown " + path, e, ::strerror(e));
  }
  return Error();
}

}  // namespace korvix::platform
