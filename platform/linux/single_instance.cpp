#include "korvix/platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "korvix/platform/folder.h"
#include "korvix/platform/known_folders.h"

namespace korvix::platform {
namespace {

constexpr char kShowRequest[] = "show\n";
constexpr char kShowReply[] = "ok\n";

bool InRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime;
}

// The runtime folder's "Korvix"; without a runtime folder, "Korvix-<uid>" in the shared
// temporary folder.
std::string GuardFolder() {
  if (InRuntimeFolder()) return JoinPath(std::getenv("XDG_RUNTIME_DIR"), "Korvix");
  return JoinPath(SystemKnownFolders().TempDir(), "Korvix-" + std::to_string(::getuid()));
}

// In place of a temporary-folder name another user has taken: the user's own state folder, which
// no one else can take.
std::string PrivateGuardFolder() { return JoinPath(SystemKnownFolders().LocalAppData(), "Korvix"); }

// The folder must be ours: created 0700, never a link, owned by this user. `foreign_owner` is set
// when it is a folder another user owns.
bool PrepareFolder(const std::string& dir, std::optional<uid_t>* foreign_owner = nullptr) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (foreign_owner && S_ISDIR(st.st_mode) && st.st_uid != ::getuid()) *foreign_owner = st.st_uid;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0;
  }
}

class LinuxSingleInstance : public SingleInstance {
 public:
  LinuxSingleInstance() : dir_(GuardFolder()) {}
  ~LinuxSingleInstance() override { Release(); }

  InstanceGuard Acquire() override {
    std::optional<uid_t> foreign;
    if (!PrepareFolder(dir_, &foreign)) {
      // Another user holding our name in the shared temporary folder would switch the guard off
      // (two instances on one preference file and one helper): it is refused, said so, and a
      // folder of our own is used instead.
      if (!foreign || InRuntimeFolder()) return InstanceGuard::kUnavailable;
      const std::string own = PrivateGuardFolder();
      std::fprintf(stderr,
                   "[Korvix] single-instance folder %s belongs to user %u, not to this user; "
                   "using %s\n",
                   dir_.c_str(), static_cast<unsigned>(*foreign), own.c_str());
      dir_ = own;
      if (!SystemFolders().MakeFolders(dir_, 0700).ok() || !PrepareFolder(dir_)) {
        return InstanceGuard::kUnavailable;
      }
    }
    std::string path = JoinPath(dir_, "instance.lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      return errno == EACCES ? InstanceGuard::kAnotherInstance : InstanceGuard::kUnavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int code = errno;
      ::close(fd);
      return code == EWOULDBLOCK ? InstanceGuard::kAnotherInstance : InstanceGuard::kUnavailable;
    }
    lock_fd_ = fd;
    return InstanceGuard::kOwned;
  }

  void Release() override {
    StopServing();
    if (lock_fd_ >= 0) {
      ::close(lock_fd_);
      lock_fd_ = -1;
    }
  }

  bool ShowRunningInstance() override {
    sockaddr_un addr;
    if (!FillAddress(JoinPath(dir_, "instance.sock"), &addr)) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool shown = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::send(fd, kShowRequest, sizeof(kShowRequest) - 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof(kShowRequest) - 1) &&
        WaitFor(fd, POLLIN, 1000)) {
      char buf[8] = {};
      ssize_t n = ::recv(fd, buf, sizeof(buf) - 1, 0);
      shown = n > 0 && std::strncmp(buf, kShowReply, sizeof(kShowReply) - 1) == 0;
    }
    ::close(fd);
    return shown;
  }

  void ServeShowRequests(std::function<void()> on_show) override {
    if (lock_fd_ < 0 || thread_.joinable()) return;
    std::string path = JoinPath(dir_, "instance.sock");
    sockaddr_un addr;
    if (!FillAddress(path, &addr)) return;
    // Only the guard's holder reaches this point, so a socket file left here is stale.
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 4) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
      ::close(fd);
      return;
    }
    listen_fd_ = fd;
    thread_ = std::thread([this, on_show = std::move(on_show)] { Serve(on_show); });
  }

 private:
  void Serve(const std::function<void()>& on_show) {
    for (;;) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int rc = ::poll(p, 2, -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || (p[1].revents & (POLLIN | POLLHUP))) return;
      if (!(p[0].revents & POLLIN)) continue;
      int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[16] = {};
      ssize_t n = WaitFor(c, POLLIN, 1000) ? ::recv(c, buf, sizeof(buf) - 1, 0) : -1;
      if (n > 0 && std::strncmp(buf, kShowRequest, sizeof(kShowRequest) - 1) == 0) {
        on_show();
        ::send(c, kShowReply, sizeof(kShowReply) - 1, MSG_NOSIGNAL);
      }
      ::close(c);
    }
  }

  void StopServing() {
    if (thread_.joinable()) {
      ::close(wake_[1]);
      wake_[1] = -1;
      thread_.join();
      ::close(wake_[0]);
      wake_[0] = -1;
    }
    if (listen_fd_ >= 0) {
      ::close(listen_fd_);
      listen_fd_ = -1;
      ::unlink(JoinPath(dir_, "instance.sock").c_str());
    }
  }

  std::string dir_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SingleInstance> NewSystemSingleInstance(const wchar_t*) {
  return std::make_unique<LinuxSingleInstance>();
}

}  // namespace korvix::platform
