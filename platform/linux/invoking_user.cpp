/*
 * Works out which user the process acts for and hands files and folders over to that user. Here
 * PKEXEC_UID counts only while the effective user is root. A value that is set but does not parse
 * is kept apart from a missing one, so the hand-over functions fail instead of quietly leaving
 * things with root.
 */
#include "korvix/platform/invoking_user.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "korvix/platform/folder.h"
#include "pkexec_uid.h"

namespace korvix::platform {

namespace linux_backend {

PkexecUid ReadPkexecUid() {
  const char* pk = std::getenv("PKEXEC_UID");
  if (!pk || !*pk) return {};
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(pk, &end, 10);
  // strtoul skips leading blanks and accepts a sign, hence the check that the first character is a
  // digit: "-1" is refused there and "12x" at *end. 0xFFFFFFFF is shut out because as a uid it is
  // -1, which chown reads as "keep the owner".
  if (errno != 0 || *pk < '0' || *pk > '9' || !end || *end != '\0' || uid > 0xFFFFFFFEul) {
    return {true, std::nullopt};
  }
  return {true, static_cast<uint32_t>(uid)};
}

}  // namespace linux_backend

// Empty only when root runs with a PKEXEC_UID that does not parse; the caller then learns that the
// user is unknown.
std::optional<uint32_t> InvokingUserId() {
  const linux_backend::PkexecUid pk = linux_backend::ReadPkexecUid();
  if (!pk.set || ::geteuid() != 0) return static_cast<uint32_t>(::getuid());
  return pk.uid;
}

std::optional<uint32_t> EffectiveUserId() { return static_cast<uint32_t>(::geteuid()); }

Error GiveToInvokingUser(const std::string& path) {
  const linux_backend::PkexecUid pk = linux_backend::ReadPkexecUid();
  if (!pk.set || ::geteuid() != 0) return Error();
  if (!pk.uid) return Error::New("invalid PKEXEC_UID");
  const uint32_t uid = *pk.uid;
  // A gid of -1 makes chown keep the group, for a user without a passwd entry.
  gid_t gid = static_cast<gid_t>(-1);
  if (const passwd* pw = ::getpwuid(static_cast<uid_t>(uid))) gid = pw->pw_gid;
  // With AT_SYMLINK_NOFOLLOW a link changes owner itself and its target does not.
  if (::fchownat(AT_FDCWD, path.c_str(), static_cast<uid_t>(uid), gid, AT_SYMLINK_NOFOLLOW) != 0) {
    int e = errno;
    return Error::System("chown " + path, e, ::strerror(e));
  }
  return Error();
}

namespace {

// Creates the missing folders on the way to `path` (not `path` itself) with mode 0755 whatever
// the umask, so that the user the folder is given to can reach it when root made them. Folders
// that were there are left as they are.
Error MakeParents(const std::string& path) {
  // Starting at 1 skips the root slash: "/a/b/c" gives "/a", then "/a/b".
  for (std::size_t next = path.find('/', 1); next != std::string::npos;
       next = path.find('/', next + 1)) {
    const std::string part = path.substr(0, next);
    if (::mkdir(part.c_str(), 0755) != 0) {
      const int e = errno;
      if (e == EEXIST) continue;
      return Error::System("mkdir " + part, e, ::strerror(e));
    }
    // The umask cuts mkdir's mode (077 turns 0755 into 0700), so the mode is set again on the
    // opened folder.
    const int fd = ::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fchmod(fd, 0755) != 0) {
      const int e = errno;
      if (fd >= 0) ::close(fd);
      return Error::System("chmod " + part, e, ::strerror(e));
    }
    ::close(fd);
  }
  return Error();
}

}  // namespace

Error ClaimUserFolder(const std::string& path) {
  if (Error e = MakeParents(path); !e.ok()) return e;
  if (Error e = SystemFolders().MakeFolders(path, 0700); !e.ok()) return e;
  // The owner check and the changes below all use this descriptor, so they act on the same folder
  // even if the path is renamed meanwhile. A link as the last component fails to open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return Error::System("open folder " + path, e, ::strerror(e), ErrorKind::kPermission);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    return Error::System("stat folder " + path, e, ::strerror(e));
  }
  const uid_t self = ::geteuid();
  const linux_backend::PkexecUid pk = linux_backend::ReadPkexecUid();
  std::optional<uid_t> user;  // the user to give the folder to
  if (self == 0 && pk.set) {
    if (!pk.uid) return Error::New("invalid PKEXEC_UID");
    user = static_cast<uid_t>(*pk.uid);
  }
  // Two owners pass: the effective user and, under pkexec, the invoking one. For root acting for
  // user 1000, folders of 0 and 1000 are accepted and one of 1001 is refused.
  if (st.st_uid != self && (!user || st.st_uid != *user)) {
    return Error::New("folder " + path + " belongs to user " + std::to_string(st.st_uid) +
                          ", not to user " + std::to_string(user.value_or(self)) +
                          "; it is not used",
                      ErrorKind::kPermission);
  }
  if (user && st.st_uid != *user) {
    gid_t gid = static_cast<gid_t>(-1);
    if (const passwd* pw = ::getpwuid(*user)) gid = pw->pw_gid;
    if (::fchown(fd, *user, gid) != 0) {
      const int e = errno;
      return Error::System("chown " + path, e, ::strerror(e));
    }
  }
  // The mask takes in the setuid, setgid and sticky bits, so 01700 is reset to 0700 as well.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    const int e = errno;
    return Error::System("chmod " + path, e, ::strerror(e));
  }
  return Error();
}

}  // namespace korvix::platform
