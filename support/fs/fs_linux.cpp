// Linux backend: descriptors, openat with O_NOFOLLOW, renameat2(RENAME_NOREPLACE).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "support/fs/fs.h"
#include "support/fs/fs_internal.h"
#include "support/text/text.h"

#ifndef RENAME_NOREPLACE
// Headers without the constant still get the flag value that the kernel expects from renameat2.
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace korvix::fs {
namespace {

// Go's texts are glibc's with a lower-case first letter ("no such file or directory").
Error SysError(std::string_view op, std::string_view path, int code) {
  // Copied at once, because strerror may reuse its buffer on a later call.
  std::string text = std::strerror(code);
  if (!text.empty()) text[0] = text::AsciiToLower(text[0]);
  std::string context(op);
  context += ' ';
  context += path;
  return Error::System(context, code, std::move(text), ErrnoKind(code));
}

using internal::BadName;
using internal::PlainError;

// write may take fewer bytes than offered, so the view shrinks by what was taken: 10 bytes with 4
// accepted leaves 6 for the next round. Empty data succeeds without a call.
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
Error FillNew(int fd, std::string_view data, Mode mode, std::string_view path) {
  // open narrows the mode by the umask, so 0640 under umask 077 arrives as 0600; this sets it back
  // to 0640 before the first byte is written.
  if (::fchmod(fd, mode) != 0) return SysError("chmod", path, errno);
  if (Error e = WriteAll(fd, data, path); !e.ok()) return e;
  // Written bytes may still sit in the page cache. Replace depends on this flush, since it must
  // not rename a file whose content has not reached the disk.
  if (::fsync(fd) != 0) return SysError("sync", path, errno);
  return {};
}

// Reads an open descriptor that must be a regular file of at most max_bytes.
Result<std::string> ReadOpen(int fd, std::size_t max_bytes, std::string_view path) {
  struct stat st;
  // The checks run on the open descriptor, so they describe the very file that is read below, even
  // if the name has since been given to another one.
  if (::fstat(fd, &st) != 0) return SysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) {
    return PlainError("read", path, "not a regular file", ErrorKind::kInvalidArgument);
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return PlainError("read", path, "file too large", ErrorKind::kInvalidArgument);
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
    // The size above was a snapshot. A file that grows after fstat, or one under /proc that
    // reports size 0, is stopped here; a total of exactly max_bytes passes.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      return PlainError("read", path, "file too large", ErrorKind::kInvalidArgument);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Sole owner of a descriptor, closed on every way out of the scope. A negative value means there
// is nothing to close, and copying is disabled because two owners would close the same number
// twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Strips trailing "/" and "/." until neither is left: "/srv/data/./" becomes "/srv/data/.", then
// "/srv/data". The length checks keep "/" from shrinking to an empty path.
std::string TrimFolderPath(const std::string& path) {
  std::string p = path;
  for (;;) {
    if (p.size() > 1 && p.back() == '/') {
      p.pop_back();
    } else if (p.size() > 2 && p.compare(p.size() - 2, 2, "/.") == 0) {
      p.resize(p.size() - 2);
    } else {
      break;
    }
  }
  return p;
}

// Builds a hidden name such as ".cfg.tmp-812-0-52710" for the target "cfg". The process id
// separates processes and the counter separates calls within one; the clock part makes a clash
// with a leftover from an earlier process with the same id unlikely. Replace still handles a
// clash.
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

}  // namespace

Error CreateExclusive(const std::string& path, std::string_view data, Mode mode) {
  // O_EXCL together with O_CREAT makes the existence check and the creation one step, and a
  // symbolic link at the name counts as existing even when its target is absent.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open", path, errno);
  Fd guard(fd);
  return FillNew(fd, data, mode, path);
}

Result<std::string> ReadFile(const std::string& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here, before ReadOpen could
  // refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  Fd guard(fd);
  return ReadOpen(fd, max_bytes, path);
}

// Walks the path from the left and creates each prefix: "/a/b" tries "/a", then "/a/b". The mode
// goes through the umask here, unlike in FillNew. Folders created before a failure stay.
Error MkdirAll(const std::string& path, Mode mode) {
  if (path.empty()) return PlainError("mkdir", path, "empty path", ErrorKind::kInvalidArgument);
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = path.find('/', pos + 1);
    std::string part = path.substr(0, next);
    if (!part.empty() && part != "/") {
      if (::mkdir(part.c_str(), mode) != 0) {
        // Saved first, because the stat below may overwrite errno.
        int code = errno;
        struct stat st;
        // EEXIST is fine when the entry is a folder; stat follows links, so a link to a folder
        // passes too. Anything else at the name is reported as ENOTDIR, which says more than "file
        // exists".
        if (code != EEXIST || ::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          return SysError("mkdir", part, code == EEXIST ? ENOTDIR : code);
        }
      }
    }
    if (next == std::string::npos) return {};
    pos = next;
  }
}

Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return SysError("remove", path, errno);
  return {};
}

Dir::Dir(Dir&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  // The source now counts as closed, so its destructor does not close the descriptor that moved
  // here.
  other.handle_ = -1;
}

Dir& Dir::operator=(Dir&& other) noexcept {
  // Without this check a self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

Dir::~Dir() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool Dir::is_open() const { return handle_ >= 0; }

Result<Dir> Dir::Open(const std::string& path) {
  std::string p = TrimFolderPath(path);
  // The descriptor pins the folder itself: later calls go through it and still reach this folder
  // if its path is renamed or replaced.
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    struct stat st;
    // This lookup picks the error and nothing more. The open has already failed, so a change at
    // the path in between can alter the reported kind but cannot let a link through.
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return PlainError("open", p, "folder is a symbolic link", ErrorKind::kIsLink);
    }
    return SysError("open", p, code);
  }
  Dir d;
  d.handle_ = fd;
  d.path_ = p;
  return d;
}

Error Dir::CreateExclusive(std::string_view name, std::string_view data, Mode mode) const {
  if (!IsValidName(name)) return BadName("open", name);
  // openat needs a terminated string, which a string_view does not promise. IsValidName has ruled
  // out an embedded NUL, so the copy is the whole name.
  std::string n(name);
  std::string full = Join(path_, name);
  int fd = ::openat(static_cast<int>(handle_), n.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return SysError("open", full, errno);
  Fd guard(fd);
  return FillNew(fd, data, mode, full);
}

Result<std::string> Dir::ReadFile(std::string_view name, std::size_t max_bytes) const {
  if (!IsValidName(name)) return BadName("open", name);
  std::string n(name);
  std::string full = Join(path_, name);
  int fd = ::openat(static_cast<int>(handle_), n.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SysError("open", full, errno);
  Fd guard(fd);
  return ReadOpen(fd, max_bytes, full);
}

Error Dir::Remove(std::string_view name) const {
  if (!IsValidName(name)) return BadName("remove", name);
  std::string n(name);
  // With flags 0 a folder at this name is refused rather than removed.
  if (::unlinkat(static_cast<int>(handle_), n.c_str(), 0) != 0) {
    return SysError("remove", Join(path_, name), errno);
  }
  return {};
}

// The order is what protects readers: fill and flush a temporary file, close it, rename it over
// the name, then sync the folder. Both names are in the same folder, so the rename stays within
// one file system.
Error Dir::Replace(std::string_view name, std::string_view data, Mode mode) const {
  if (!IsValidName(name)) return BadName("replace", name);
  int dfd = static_cast<int>(handle_);
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tmp = TempName(name);
    fd = ::openat(dfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // A taken name is worth another try with a new counter value; any other failure would repeat,
    // so it ends the loop at once.
    if (fd < 0 && errno != EEXIST) return SysError("open", Join(path_, tmp), errno);
  }
  if (fd < 0) return SysError("open", Join(path_, tmp), EEXIST);
  Error e;
  {
    Fd guard(fd);
    e = FillNew(fd, data, mode, Join(path_, tmp));
  }
  std::string n(name);
  if (e.ok() && ::renameat(dfd, tmp.c_str(), dfd, n.c_str()) != 0) {
    e = SysError("rename", Join(path_, name), errno);
  }
  if (!e.ok()) {
    ::unlinkat(dfd, tmp.c_str(), 0);
    // The temporary file has been unlinked by now and the old content of the name is untouched.
    return e;
  }
  // An error from here means the new content is already visible but its folder entry may not
  // survive a crash.
  return Sync();
}

Error Dir::RenameNoReplace(std::string_view from, std::string_view to) const {
  if (!IsValidName(from)) return BadName("rename", from);
  if (!IsValidName(to)) return BadName("rename", to);
  int dfd = static_cast<int>(handle_);
  std::string f(from), t(to);
  // Called by number, so no C library wrapper is required. As with other failing calls, the result
  // is -1 and the reason is in errno.
  long rc = ::syscall(SYS_renameat2, dfd, f.c_str(), dfd, t.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return {};
  int code = errno;
  // ENOSYS means the kernel lacks the call and EINVAL that the file system does not support the
  // flag. Other codes, EEXIST among them, are final answers.
  if (code != ENOSYS && code != EINVAL) return SysError("rename", Join(path_, from), code);
  // The file system cannot rename without replacing: a hard link fails on an existing target.
  if (::linkat(dfd, f.c_str(), dfd, t.c_str(), 0) != 0) {
    return SysError("rename", Join(path_, from), errno);
  }
  // Until this succeeds the file has both names, and its link count of 2 makes Append refuse it.
  // If it fails, both names remain.
  if (::unlinkat(dfd, f.c_str(), 0) != 0) return SysError("rename", Join(path_, from), errno);
  return {};
}

Error Dir::Rename(std::string_view from, std::string_view to) const {
  if (!IsValidName(from)) return BadName("rename", from);
  if (!IsValidName(to)) return BadName("rename", to);
  int dfd = static_cast<int>(handle_);
  std::string f(from), t(to);
  if (::renameat(dfd, f.c_str(), dfd, t.c_str()) != 0) {
    return SysError("rename", Join(path_, from), errno);
  }
  return {};
}

Error Dir::Append(std::string_view name, std::string_view data, Mode mode) const {
  if (!IsValidName(name)) return BadName("append", name);
  std::string n(name);
  std::string full = Join(path_, name);
  int fd = ::openat(static_cast<int>(handle_), n.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                    mode);
  if (fd < 0) return SysError("open", full, errno);
  struct stat st;
  Error e;
  // The type and link count are read from the open descriptor before any byte is written, so a
  // refused file keeps its content.
  if (::fstat(fd, &st) != 0) {
    e = SysError("stat", full, errno);
  } else if (!S_ISREG(st.st_mode)) {
    e = PlainError("append", full, "not a regular file", ErrorKind::kInvalidArgument);
  } else if (st.st_nlink != 1) {
    e = PlainError("append", full, "file has other links", ErrorKind::kInvalidArgument);
  } else {
    // Appended data is not flushed to disk here, in contrast to the files that FillNew writes.
    e = WriteAll(fd, data, full);
  }
  ::close(fd);
  return e;
}

Result<FileInfo> Dir::Stat(std::string_view name) const {
  if (!IsValidName(name)) return BadName("stat", name);
  std::string n(name);
  struct stat st;
  // For a link this describes the link itself, so its size is the length of the stored target
  // path. FIFOs, sockets and devices match no branch below and stay kOther.
  if (::fstatat(static_cast<int>(handle_), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return SysError("stat", Join(path_, name), errno);
  }
  FileInfo info;
  if (S_ISREG(st.st_mode))
    info.type = FileInfo::Type::kRegular;
  else if (S_ISDIR(st.st_mode))
    info.type = FileInfo::Type::kDirectory;
  else if (S_ISLNK(st.st_mode))
    info.type = FileInfo::Type::kLink;
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return info;
}

Result<std::vector<std::string>> Dir::List() const {
  // Opening "." gives a descriptor with a read position of its own, so repeated listings start at
  // the beginning and closing the stream leaves handle_ open.
  int fd = ::openat(static_cast<int>(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path_, errno);
  // On success the stream owns fd and closedir closes it; on failure fd still has to be closed
  // here.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int code = errno;
    ::close(fd);
    return SysError("readdir", path_, code);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error. Only errno tells them apart, so it has
  // to start at zero.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Read before closedir, which may change errno.
  int code = errno;
  ::closedir(d);
  if (code != 0) return SysError("readdir", path_, code);
  return names;
}

Error Dir::Sync() const {
  // Syncing a file does not cover its entry in the folder, so a new or renamed name needs this to
  // survive a crash.
  if (::fsync(static_cast<int>(handle_)) != 0) return SysError("sync", path_, errno);
  return {};
}

}  // namespace korvix::fs
