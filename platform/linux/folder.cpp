// Folders on Linux: a descriptor per folder, openat with O_NOFOLLOW for every file in it,
// renameat2(RENAME_NOREPLACE) for renames that must not replace. A secure folder is root-owned,
// mode 0700 and without extended ACL entries.
#include "korvix/platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "korvix/platform/host_paths.h"
#include "korvix/platform/known_folders.h"
#include "platform/common/folder_errors.h"
#include "platform/common/folder_swap.h"
#include "support/text/text.h"

namespace korvix::platform {
namespace {

// Go's texts are glibc's with a lower-case first letter ("no such file or directory").
Error SysError(std::string_view op, std::string_view path, int code) {
  // The code is a parameter, not read from errno here, so callers can save it before other calls
  // change it. An example is "open /a/b" as context with "no such file or directory" as text.
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = text::AsciiToLower(text[0]);
  std::string context(op);
  context += ' ';
  context += path;
  return Error::System(context, code, std::move(text), ErrnoKind(code));
}

// Closes its descriptor when the scope ends, so early returns need no close of their own. It
// cannot be copied, because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller; the -1 left behind keeps the destructor from closing it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

FileStatus ToStatus(const struct stat& st) {
  using namespace std::chrono;
  // A FIFO, socket or device matches none of the three branches and keeps the default type of
  // FileStatus.
  FileStatus s;
  if (S_ISREG(st.st_mode)) {
    s.type = FileStatus::Type::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    s.type = FileStatus::Type::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    s.type = FileStatus::Type::kLink;
  }
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.owner = static_cast<std::uint32_t>(st.st_uid);
  s.modified = system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
  return s;
}

// True when a POSIX ACL attribute holds entries beyond owner, group and other.
bool HasExtendedEntries(int fd, const char* attr) {
  // The attribute is a 4-byte header followed by 8-byte entries, each starting with a 2-byte tag.
  // A plain ACL has three entries, 4 + 3 * 8 = 28 bytes, and gives false; one more entry for a
  // named user has another tag and gives true.
  char buf[4096];
  ssize_t n = ::fgetxattr(fd, attr, buf, sizeof buf);
  // Other failures, such as the attribute not being there, mean that no extended entries were
  // found.
  if (n < 0) return errno == ERANGE;  // too large to be a base-only ACL
  // One to three bytes are too short for the header and count as extended; an empty value does
  // not.
  if (n < 4) return n > 0;
  for (ssize_t at = 4; at + 8 <= n; at += 8) {
    uint16_t tag;
    std::memcpy(&tag, buf + at, sizeof tag);
    if (tag != 0x01 && tag != 0x04 && tag != 0x20) return true;  // USER_OBJ, GROUP_OBJ, OTHER
  }
  return false;
}

// Judges the open descriptor rather than the path, so the verdict belongs to the very object the
// caller goes on to use. The owner is tested first: a folder of another user reports
// kOwnerNotPrivileged whatever its mode is.
Result<Trust> TrustOf(int fd, std::string_view path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return SysError("read owner of", path, errno);
  if (st.st_uid != 0) return Trust::kOwnerNotPrivileged;
  // Any bit for group or other fails: 0700 & 077 is 0, while 0750 & 077 is 050.
  if ((st.st_mode & 077) != 0) return Trust::kUntrustedAcl;
  if (HasExtendedEntries(fd, "system.posix_acl_access") ||
      HasExtendedEntries(fd, "system.posix_acl_default")) {
    return Trust::kUntrustedAcl;
  }
  return Trust::kTrusted;
}

// write may take only part of the data, so the loop drops what was written and goes on with the
// rest. Empty data succeeds without a call.
Error WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes, sets the exact mode (the umask does not narrow it) and flushes a new file.
Error FillNew(int fd, std::string_view data, FileMode mode, std::string_view path) {
  // Under umask 077 a file opened with 0644 starts as 0600; fchmod then sets the full 0644.
  if (::fchmod(fd, mode) != 0) return SysError("chmod", path, errno);
  if (Error e = WriteAll(fd, data, path); !e.ok()) return e;
  // Flushing here means that Replace renames a file only after its content was synced.
  if (::fsync(fd) != 0) return SysError("sync", path, errno);
  return {};
}

// Reads an open descriptor that must be a regular file of at most max_bytes.
Result<std::string> ReadOpen(int fd, std::size_t max_bytes, std::string_view path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return SysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return FolderError("read", path, "not a regular file", ErrorKind::kInvalidArgument);
  }
  // This refuses a large file before reading it; the check in the loop is still needed because the
  // file can grow meanwhile. With a limit of 100, a file of 80 bytes that grows to 120 passes here
  // and fails there.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return FolderError("read", path, "file too large", ErrorKind::kInvalidArgument);
  }
  // Regular files never block; drop the flag that kept the open from waiting on a FIFO.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::string out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      return FolderError("read", path, "file too large", ErrorKind::kInvalidArgument);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Builds a name such as ".c.tmp-4711-0-123456" from the file name, process id, counter and clock.
// The counter separates calls within one process, the pid separates running processes, and the
// clock makes a clash with an old leftover unlikely. Uniqueness is not certain, so Replace opens
// with O_EXCL and tries again.
std::string TempName(std::string_view name) {
  static std::atomic<unsigned> counter{0};
  unsigned n = counter.fetch_add(1);
  auto t =
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string out = ".";
  out.append(name);
  out += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-" +
         std::to_string(t % 1000000007ULL);
  return out;
}

// Opens a folder without following a link at its last element.
Result<int> OpenFolderFd(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Saved before lstat can overwrite it.
  int code = errno;
  struct stat st;
  // The failed open may report a link merely as "not a directory"; lstat tells it apart so that
  // callers get kIsLink.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return FolderError("open", path, "folder is a symbolic link", ErrorKind::kIsLink);
  }
  return SysError("open", path, code);
}

// Creates the missing folders of `path`: the last with `mode`, the others with `parent_mode`.
// With `must_be_folder`, something other than a folder in the way is an error; without it, what
// is there is left for the open that follows to judge (a link is refused there).
Error MakeAll(const std::string& path, FileMode mode, FileMode parent_mode, bool must_be_folder) {
  if (path.empty()) return FolderError("mkdir", path, "empty path", ErrorKind::kInvalidArgument);
  std::size_t pos = 0;
  for (;;) {
    // For "/srv/app/data" the parts are "/srv", "/srv/app" and the whole path; only the last,
    // where no further slash is found, gets `mode`. With a slash at the end, "/srv/app/data" would
    // get `parent_mode` instead, so a caller with two different modes must trim the path first.
    std::size_t next = path.find('/', pos + 1);
    std::string part = path.substr(0, next);
    if (!part.empty() && part != "/") {
      if (::mkdir(part.c_str(), next == std::string::npos ? mode : parent_mode) != 0) {
        int code = errno;
        struct stat st;
        // An existing folder is accepted with the mode it has.
        if (code != EEXIST) return SysError("mkdir", part, code);
        // stat follows links, so a link to a folder is good enough here.
        if (must_be_folder && (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
          return SysError("mkdir", part, ENOTDIR);
        }
      }
    }
    if (next == std::string::npos) return {};
    pos = next;
  }
}

// Owns the descriptor it is given. Trust, status and content are all read through it, so they
// concern the same file even if its name is later given to another.
class LinuxFile final : public ReadableFile {
 public:
  LinuxFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~LinuxFile() override { ::close(fd_); }
  Result<Trust> CheckTrust() override { return TrustOf(fd_, path_); }
  Result<FileStatus> Status() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return SysError("stat", path_, errno);
    return ToStatus(st);
  }
  // Reads from offset 0 on each call, since pread leaves the descriptor's position alone. A file
  // longer than `limit` is cut there without an error, unlike in ReadFile.
  Result<std::string> Read(std::size_t limit) override {
    std::string out;
    char buf[4096];
    off_t at = 0;
    while (out.size() < limit) {
      // With a limit of 5000 the requests are at most 4096 and then 904 bytes.
      std::size_t want = std::min(sizeof buf, limit - out.size());
      ssize_t n = ::pread(fd_, buf, want, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SysError("read", path_, errno);
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  int fd_;
  std::string path_;
};

// One implementation for every folder; the trust is read only when it was opened as a secure
// folder, and only then is it reachable (through SecureFolder).
class LinuxFolder final : public SecureFolder {
 public:
  // Takes over the descriptor. Files are reached by plain names relative to it, so the folder may
  // be renamed while it is open; the stored path then only serves messages and path().
  LinuxFolder(int fd, std::string path, Trust trust)
      : fd_(fd), path_(std::move(path)), trust_(trust) {}
  ~LinuxFolder() override { ::close(fd_); }

  const std::string& path() const override { return path_; }
  Trust trust() const override { return trust_; }

  Result<FileStatus> Stat(std::string_view name) override {
    if (!IsPlainFileName(name)) return BadFileName("stat", name);
    std::string n(name);
    struct stat st;
    // A link is described as itself, not as its target.
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return SysError("stat", Full(name), errno);
    }
    return ToStatus(st);
  }

  Result<std::unique_ptr<ReadableFile>> OpenRead(std::string_view name) override {
    if (!IsPlainFileName(name)) return BadFileName("open", name);
    std::string n(name);
    // Non-blocking so that a FIFO planted under the name cannot stall the open.
    int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return SysError("open", Full(name), errno);
    // The type is not tested here; Status of the returned file tells whether it is regular.
    return std::unique_ptr<ReadableFile>(new LinuxFile(fd, Full(name)));
  }

  Result<std::string> ReadFile(std::string_view name, std::size_t max_bytes) override {
    if (!IsPlainFileName(name)) return BadFileName("open", name);
    std::string n(name);
    std::string full = Full(name);
    int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return SysError("open", full, errno);
    Fd guard(fd);
    // ReadOpen refuses what is not a regular file, and the guard closes the descriptor on every
    // way out.
    return ReadOpen(fd, max_bytes, full);
  }

  Error CreateExclusive(std::string_view name, std::string_view data, FileMode mode) override {
    if (!IsPlainFileName(name)) return BadFileName("open", name);
    std::string n(name);
    std::string full = Full(name);
    // O_EXCL makes an existing name fail, even when it is a link whose target is missing.
    int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return SysError("open", full, errno);
    Fd guard(fd);
    if (Error e = FillNew(fd, data, mode, full); !e.ok()) return e;
    // Closing by hand lets a late write error be reported, and release keeps the guard from
    // closing again. After EINTR, Linux has already freed the descriptor, so that is not treated
    // as a failure.
    if (::close(guard.release()) != 0 && errno != EINTR) return SysError("close", full, errno);
    return {};
  }

  // Writes a temporary file in the same folder and renames it over the name, so a reader finds
  // either the old content or the complete new one. Up to the rename, a failure leaves the old
  // file as it was.
  Error Replace(std::string_view name, std::string_view data, FileMode mode) override {
    if (!IsPlainFileName(name)) return BadFileName("replace", name);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      tmp = TempName(name);
      fd = ::openat(fd_, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      // Only a name clash is worth another attempt; other errors would come back each time.
      if (fd < 0 && errno != EEXIST) return SysError("open", Full(tmp), errno);
    }
    if (fd < 0) return SysError("open", Full(tmp), EEXIST);
    Error e;
    {
      // The inner scope closes the file before it is renamed or removed.
      Fd guard(fd);
      e = FillNew(fd, data, mode, Full(tmp));
    }
    std::string n(name);
    if (e.ok() && ::renameat(fd_, tmp.c_str(), fd_, n.c_str()) != 0) {
      e = SysError("rename", Full(name), errno);
    }
    if (!e.ok()) {
      ::unlinkat(fd_, tmp.c_str(), 0);
      return e;
    }
    // The rename is an entry in the folder, so the folder needs its own flush. An error from here
    // comes after the new content is already in place.
    return Sync();
  }

  Error RenameNoReplace(std::string_view from, std::string_view to) override {
    if (!IsPlainFileName(from)) return BadFileName("rename", from);
    if (!IsPlainFileName(to)) return BadFileName("rename", to);
    std::string f(from), t(to);
    if (::renameat2(fd_, f.c_str(), fd_, t.c_str(), RENAME_NOREPLACE) == 0) return {};
    int code = errno;
    // ENOSYS and EINVAL are the answers when the kernel or the file system lacks the flag. Others,
    // such as EEXIST for a taken target, are final.
    if (code != ENOSYS && code != EINVAL) return SysError("rename", Full(from), code);
    // The file system cannot rename without replacing: a hard link fails on an existing target.
    if (::linkat(fd_, f.c_str(), fd_, t.c_str(), 0) != 0) {
      return SysError("rename", Full(from), errno);
    }
    // Until this succeeds the file has both names; a failure here leaves both in place.
    if (::unlinkat(fd_, f.c_str(), 0) != 0) return SysError("rename", Full(from), errno);
    return {};
  }

  // Replaces an existing target, unlike RenameNoReplace, and does not flush the folder; a caller
  // that needs the rename to last calls Sync.
  Error Rename(std::string_view from, std::string_view to) override {
    if (!IsPlainFileName(from)) return BadFileName("rename", from);
    if (!IsPlainFileName(to)) return BadFileName("rename", to);
    std::string f(from), t(to);
    if (::renameat(fd_, f.c_str(), fd_, t.c_str()) != 0) {
      return SysError("rename", Full(from), errno);
    }
    return {};
  }

  // Creates the file if it is missing; the umask applies to `mode` here, as no fchmod follows. The
  // data is not flushed.
  Error Append(std::string_view name, std::string_view data, FileMode mode) override {
    if (!IsPlainFileName(name)) return BadFileName("append", name);
    std::string n(name);
    std::string full = Full(name);
    int fd = ::openat(
        fd_, n.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return SysError("open", full, errno);
    Fd guard(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return SysError("stat", full, errno);
    // Without a reader, opening a FIFO for writing fails at once because of O_NONBLOCK; with one
    // the open succeeds, and this check refuses it.
    if (!S_ISREG(st.st_mode)) {
      return FolderError("append", full, "not a regular file", ErrorKind::kInvalidArgument);
    }
    // A second hard link would let the append change a file that is also known under another name,
    // perhaps outside this folder.
    if (st.st_nlink != 1) {
      return FolderError("append", full, "file has other links", ErrorKind::kInvalidArgument);
    }
    return WriteAll(fd, data, full);
  }

  Error Remove(std::string_view name) override {
    if (!IsPlainFileName(name)) return BadFileName("remove", name);
    std::string n(name);
    // Without AT_REMOVEDIR a folder is refused, and a link is removed rather than its target.
    if (::unlinkat(fd_, n.c_str(), 0) != 0) return SysError("remove", Full(name), errno);
    return {};
  }

  Result<std::vector<std::string>> List() override {
    // A descriptor of its own: reading entries moves the position of the one it reads through.
    int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SysError("open", path_, errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      int code = errno;
      ::close(fd);
      return SysError("readdir", path_, code);
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error; only errno tells them apart. It is
    // cleared before each call because storing a name may change it.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view n = entry->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
      errno = 0;
    }
    // Saved before closedir, which also closes `fd` and may set errno.
    int code = errno;
    ::closedir(dir);
    if (code != 0) return SysError("readdir", path_, code);
    return names;
  }

  Error Sync() override {
    if (::fsync(fd_) != 0) return SysError("sync", path_, errno);
    return {};
  }

 private:
  std::string Full(std::string_view name) const { return JoinPath(path_, name); }

  int fd_;
  std::string path_;
  Trust trust_;
};

class LinuxFolders final : public Folders {
 public:
  Result<std::unique_ptr<Folder>> Open(const std::string& raw) override {
    // O_NOFOLLOW guards only the last element, and "link/" would be followed, so endings of this
    // kind must go before the open.
    std::string path = TrimFolderPath(raw, SystemPathRules());
    Result<int> fd = OpenFolderFd(path);
    if (!fd.ok()) return fd.error();
    // No trust is read for an ordinary folder; the value is a filler that the Folder interface
    // does not expose.
    return std::unique_ptr<Folder>(new LinuxFolder(*fd, path, Trust::kOwnerNotPrivileged));
  }

  Error MakeFolders(const std::string& path, FileMode mode) override {
    return MakeAll(path, mode, mode, true);
  }

  Error RemoveFile(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return SysError("remove", path, errno);
    return {};
  }

  // Creates what is missing, opens the folder and then judges it through the descriptor. A folder
  // that fails the check is still returned, with the verdict in trust(), so callers must look at
  // that before relying on it.
  Result<std::unique_ptr<SecureFolder>> OpenSecure(const std::string& raw) override {
    if (raw.empty() || raw[0] != '/') {
      return Error::New("folder path must be absolute", ErrorKind::kInvalidArgument);
    }
    std::string path = TrimFolderPath(raw, SystemPathRules());
    // New parents get 0755 and the folder itself 0700. Existing ones keep their modes, which
    // TrustOf then judges for the last folder.
    if (Error e = MakeAll(path, 0700, 0755, false); !e.ok()) return e;
    Result<int> fd = OpenFolderFd(path);
    if (!fd.ok()) return fd.error();
    Fd guard(*fd);
    Result<Trust> trust = TrustOf(*fd, path);
    if (!trust.ok()) return trust.error();
    return std::unique_ptr<SecureFolder>(new LinuxFolder(guard.release(), path, *trust));
  }

  // Prepares an empty, checked folder beside `path` and passes it to SwapInFreshFolder with the
  // Linux steps. Being a sibling, it normally lies on the same file system, which a rename needs.
  Error ReplaceSecure(const std::string& raw, const std::string& aside_raw) override {
    std::string path = TrimFolderPath(raw, SystemPathRules()),
                aside = TrimFolderPath(aside_raw, SystemPathRules());
    char suffix[32];
    // The suffix is ".new-" and eight hexadecimal digits, 13 characters and a terminator. If the
    // name is taken, mkdir fails and nothing has been changed.
    std::snprintf(suffix, sizeof suffix, ".new-%08x",
                  static_cast<unsigned>(std::random_device{}()));
    std::string fresh = path + suffix;
    if (::mkdir(fresh.c_str(), 0700) != 0) return SysError("mkdir", fresh, errno);
    Result<int> fd = OpenFolderFd(fresh);
    if (!fd.ok()) {
      ::rmdir(fresh.c_str());
      return fd.error();
    }
    ::fchmod(*fd, 0700);
    // A new folder can still fail: a process that is not root owns it itself, and a default ACL on
    // the parent is inherited.
    Result<Trust> trust = TrustOf(*fd, fresh);
    ::close(*fd);
    if (!trust.ok() || *trust != Trust::kTrusted) {
      ::rmdir(fresh.c_str());
      return trust.ok() ? Error::New("fresh folder is not trusted") : trust.error();
    }
    FolderSwapSteps steps;
    steps.rename_no_replace = [](const std::string& from, const std::string& to,
                                 const std::string& context) {
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        int code = errno;
        return Error::System(context, code, std::strerror(code), ErrnoKind(code));
      }
      return Error();
    };
    // rmdir removes only an empty folder, so this step cannot delete content.
    steps.remove_fresh = [](const std::string& dir) { ::rmdir(dir.c_str()); };
    return SwapInFreshFolder(path, aside, fresh, steps);
  }
};

}  // namespace

// Keeps each name inside its folder: a slash or ".." would lead elsewhere, and a zero byte would
// end the C string early, so "a\0b" would act on "a". Names such as ".hidden" and "..." pass.
bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

Folders& SystemFolders() {
  static LinuxFolders* folders = new LinuxFolders();  // never destroyed
  return *folders;
}

}  // namespace korvix::platform
