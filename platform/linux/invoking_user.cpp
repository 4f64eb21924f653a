#include "korvix/platform/invoking_user.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

#include "pkexec_uid.h"

namespace korvix::platform {

namespace linux_backend {

PkexecUid ReadPkexecUid() {
  const char* pk = std::getenv("PKEXEC_UID");
  if (!pk || !*pk) return {};
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(pk, &end, 10);
  if (errno != 0 || *pk < '0' || *pk > '9' || !end || *end != '\0' || uid > 0xFFFFFFFEul) {
    return {true, std::nullopt};
  }
  return {true, static_cast<uint32_t>(uid)};
}

}  // namespace linux_backend

std::optional<uint32_t> InvokingUserId() {
  const linux_backend::PkexecUid pk = linux_backend::ReadPkexecUid();
  if (!pk.set || ::geteuid() != 0) return static_cast<uint32_t>(::getuid());
  return pk.uid;
}

Error GiveToInvokingUser(const std::string& path) {
  const linux_backend::PkexecUid pk = linux_backend::ReadPkexecUid();
  if (!pk.set || ::geteuid() != 0) return Error();
  if (!pk.uid) return Error::New("invalid PKEXEC_UID");
  const uint32_t uid = *pk.uid;
  gid_t gid = static_cast<gid_t>(-1);
  if (const passwd* pw = ::getpwuid(static_cast<uid_t>(uid))) gid = pw->pw_gid;
  if (::fchownat(AT_FDCWD, path.c_str(), static_cast<uid_t>(uid), gid, AT_SYMLINK_NOFOLLOW) != 0) {
    int e = errno;
    return Error::System("chown " + path, e, ::strerror(e));
  }
  return Error();
}

}  // namespace korvix::platform
