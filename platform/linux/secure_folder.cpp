// The journal folder on Linux: root-owned, mode 0700, no extended ACL, every file reached
// through the open folder descriptor without following links.
#include "korvix/platform/secure_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "platform/common/folder_swap.h"

namespace korvix::platform {
namespace {

Error Sys(const std::string& context, int code) {
  return Error::System(context, code, std::strerror(code), ErrnoKind(code));
}

std::chrono::system_clock::time_point ToTime(const struct stat& st) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

FileStatus ToStatus(const struct stat& st) {
  return FileStatus{S_ISREG(st.st_mode), static_cast<uint64_t>(st.st_size), ToTime(st)};
}

// True when a POSIX ACL attribute holds entries beyond owner, group and other.
bool HasExtendedEntries(int fd, const char* attr) {
  // The attribute is a 4-byte header followed by 8-byte entries, each starting with a 2-byte tag.
  // A base-only ACL has three entries, 4 + 3 * 8 = 28 bytes, and the loop reads its tags at
  // offsets 4, 12 and 20.
  char buf[4096];
  ssize_t n = ::fgetxattr(fd, attr, buf, sizeof buf);
  // Other failures, such as the attribute not being there, count as no extra entries.
  if (n < 0) return errno == ERANGE;  // too large to be a base-only ACL
  if (n < 4) return n > 0;
  for (ssize_t at = 4; at + 8 <= n; at += 8) {
    uint16_t tag;
    std::memcpy(&tag, buf + at, sizeof tag);
    if (tag != 0x01 && tag != 0x04 && tag != 0x20) return true;  // USER_OBJ, GROUP_OBJ, OTHER
  }
  return false;
}

// Judges the open descriptor, not a path, so the verdict holds for the very object that is later
// read. Owner comes first, then mode bits, then ACLs; an error means that the owner could not be
// read, not that the check failed.
Result<Trust> TrustOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Sys("read owner", errno);
  if (st.st_uid != 0) return Trust::kOwnerNotPrivileged;
  // Any right for group or others fails: 0750 & 077 leaves 050, while 0700 and 0600 leave 0.
  if ((st.st_mode & 077) != 0) return Trust::kUntrustedAcl;
  if (HasExtendedEntries(fd, "system.posix_acl_access") ||
      HasExtendedEntries(fd, "system.posix_acl_default")) {
    return Trust::kUntrustedAcl;
  }
  return Trust::kTrusted;
}

// A plain name in the folder: nothing that could lead out of it.
Error CheckName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return Error::New("invalid file name in secure folder", ErrorKind::kInvalidArgument);
  }
  return {};
}

// Owns the descriptor and closes it when destroyed.
class LinuxSecureFile final : public SecureFile {
 public:
  explicit LinuxSecureFile(int fd) : fd_(fd) {}
  ~LinuxSecureFile() override { ::close(fd_); }
  Result<Trust> CheckTrust() override { return TrustOf(fd_); }
  Result<FileStatus> Status() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Sys("stat", errno);
    return ToStatus(st);
  }
  // Returns at most limit bytes from the start of the file. A result of exactly limit bytes does
  // not tell whether the file goes on. With a limit of 5000 a longer file is read as 4096 and then
  // 904 bytes when no read comes up short.
  Result<std::string> Read(size_t limit) override {
    std::string out;
    char buf[4096];
    off_t at = 0;
    while (out.size() < limit) {
      size_t want = std::min(sizeof buf, limit - out.size());
      // Reading at an explicit offset leaves the descriptor's position alone, so each call starts
      // from the beginning again.
      ssize_t n = ::pread(fd_, buf, want, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Sys("read", errno);
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  int fd_;
};

class LinuxSecureFolder final : public SecureFolder {
 public:
  // Takes over the descriptor; the trust verdict is the one found at opening and is not refreshed.
  LinuxSecureFolder(int fd, Trust trust) : fd_(fd), trust_(trust) {}
  ~LinuxSecureFolder() override { ::close(fd_); }
  Trust trust() const override { return trust_; }

  Result<FileStatus> Stat(const std::string& name) override {
    if (Error e = CheckName(name); !e.ok()) return e;
    struct stat st {};
    // A symbolic link is described itself, not its target, and so does not show up as a regular
    // file.
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return Sys("stat " + name, errno);
    }
    return ToStatus(st);
  }

  Result<std::unique_ptr<SecureFile>> OpenRead(const std::string& name) override {
    if (Error e = CheckName(name); !e.ok()) return e;
    // Non-blocking so that a FIFO planted under the name cannot stall the open.
    int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Sys("open " + name, errno);
    // The open can also succeed on something other than a regular file; Status tells the caller
    // which it is.
    return std::unique_ptr<SecureFile>(new LinuxSecureFile(fd));
  }

  // Fails if the name exists, even as a dangling link. The content is flushed before success is
  // returned, but the new folder entry is flushed only by Sync.
  Error CreateNew(const std::string& name, const std::string& content) override {
    if (Error e = CheckName(name); !e.ok()) return e;
    int fd =
        ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Sys("create " + name, errno);
    // The descriptor the file was created with can be widened by the process umask only
    // towards fewer bits; make it exact.
    ::fchmod(fd, 0600);
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(fd, content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // The error is built before the close, which could change errno.
        Error e = Sys("write " + name, errno);
        ::close(fd);
        return e;
      }
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) {
      Error e = Sys("flush " + name, errno);
      ::close(fd);
      return e;
    }
    // On Linux the descriptor is already released when close reports EINTR, so this is not a
    // failure and must not be retried.
    if (::close(fd) != 0 && errno != EINTR) return Sys("close " + name, errno);
    return {};
  }

  Error RenameNoReplace(const std::string& from, const std::string& to) override {
    if (Error e = CheckName(from); !e.ok()) return e;
    if (Error e = CheckName(to); !e.ok()) return e;
    if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int e = errno;
    // Only these two codes lead to the fallback; an existing target gives EEXIST and goes back to
    // the caller.
    if (e != EINVAL && e != ENOSYS) return Sys("rename " + from, e);
    // A file system without RENAME_NOREPLACE: a hard link fails when the target exists.
    if (::linkat(fd_, from.c_str(), fd_, to.c_str(), 0) != 0) return Sys("rename " + from, errno);
    ::unlinkat(fd_, from.c_str(), 0);
    return {};
  }

  Error Remove(const std::string& name) override {
    if (Error e = CheckName(name); !e.ok()) return e;
    if (::unlinkat(fd_, name.c_str(), 0) != 0) return Sys("remove " + name, errno);
    return {};
  }

  // Flushes the folder's entries, so that earlier creations, renames and removals last through a
  // crash.
  Error Sync() override {
    if (::fsync(fd_) != 0) return Sys("flush folder", errno);
    return {};
  }

  Result<std::vector<std::string>> List() override {
    // A descriptor of its own: reading entries moves the position of the one it reads through.
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Sys("list folder", errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      // A failed fdopendir leaves the descriptor with us; after a successful one, closedir closes
      // it.
      Error e = Sys("list folder", errno);
      ::close(fd);
      return e;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
      errno = 0;
    }
    int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) return Sys("list folder", read_error);
    return names;
  }

 private:
  int fd_;
  Trust trust_;
};

// Creates the missing folders of an absolute path; the last one with mode 0700.
Error MakeFolders(const std::string& path) {
  // Starts after the leading slash: "/a/b/c" makes "/a" and "/a/b" with mode 0755, then "/a/b/c"
  // with 0700. A folder that is already there is accepted and keeps its mode, which is why Open
  // checks the result afterwards.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    bool last = at == path.size();
    if (::mkdir(part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) {
      return Sys("create folder " + part, errno);
    }
  }
  return {};
}

Result<int> OpenFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  int e = errno;
  struct stat st {};
  // With O_DIRECTORY and O_NOFOLLOW together, Linux may report a link as ENOTDIR, so lstat
  // separates a link from a plain file. Both ways of meeting a link end in the same kIsLink error.
  if (e == ELOOP || (e == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
    return Error::System("open " + path, ELOOP, "is a symbolic link", ErrorKind::kIsLink);
  }
  return Sys("open " + path, e);
}

// A trailing slash would make the system follow a link in the last part despite O_NOFOLLOW, and
// would put Replace's suffix inside the folder instead of beside it. The root "/" stays as it is.
std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

class LinuxSecureFolders final : public SecureFolders {
 public:
  // Creates the folder if needed and returns it even when the verdict is not kTrusted; the caller
  // must look at trust() before relying on the content.
  Result<std::unique_ptr<SecureFolder>> Open(const std::string& raw) override {
    if (raw.empty() || raw[0] != '/') {
      return Error::New("folder path must be absolute", ErrorKind::kInvalidArgument);
    }
    std::string path = Trimmed(raw);
    if (Error e = MakeFolders(path); !e.ok()) return e;
    auto fd = OpenFolder(path);
    if (!fd.ok()) return fd.error();
    auto trust = TrustOf(*fd);
    if (!trust.ok()) {
      ::close(*fd);
      return trust.error();
    }
    return std::unique_ptr<SecureFolder>(new LinuxSecureFolder(*fd, *trust));
  }

  // Prepares an empty folder beside the old one and checks it before SwapInFreshFolder is given
  // the paths. Until then a failure leaves path and aside untouched and removes the fresh folder.
  Error Replace(const std::string& raw, const std::string& aside_raw) override {
    std::string path = Trimmed(raw), aside = Trimmed(aside_raw);
    char suffix[32];
    // A random value of 42 gives ".new-0000002a"; should that name be taken, mkdir below fails
    // instead of reusing it.
    std::snprintf(suffix, sizeof suffix, ".new-%08x",
                  static_cast<unsigned>(std::random_device{}()));
    std::string fresh = path + suffix;
    if (::mkdir(fresh.c_str(), 0700) != 0) return Sys("create folder " + fresh, errno);
    auto fd = OpenFolder(fresh);
    if (!fd.ok()) {
      ::rmdir(fresh.c_str());
      return fd.error();
    }
    ::fchmod(*fd, 0700);
    // The new folder can still fail the check, for example when the process is not root or the
    // parent passes on a default ACL.
    auto trust = TrustOf(*fd);
    ::close(*fd);
    if (!trust.ok() || *trust != Trust::kTrusted) {
      ::rmdir(fresh.c_str());
      return trust.ok() ? Error::New("fresh folder is not trusted") : trust.error();
    }
    FolderSwapSteps steps;
    steps.rename_no_replace = [](const std::string& from, const std::string& to,
                                 const std::string& context) {
      // There is no hard-link fallback here as in RenameNoReplace, since folders cannot be
      // hard-linked.
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return Sys(context, errno);
      }
      return Error();
    };
    // rmdir removes only an empty folder, so this step cannot delete files.
    steps.remove_fresh = [](const std::string& dir) { ::rmdir(dir.c_str()); };
    return SwapInFreshFolder(path, aside, fresh, steps);
  }
};

}  // namespace

SecureFolders& SystemSecureFolders() {
  // Leaving it allocated keeps the reference valid for code that runs during process exit.
  static LinuxSecureFolders* folders = new LinuxSecureFolders();  // never destroyed
  return *folders;
}

}  // namespace korvix::platform
