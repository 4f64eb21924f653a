#include "korvix/platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// The user's own state folder, in the home folder, where no one else can make an entry.
std::string PrivateGuardFolder() { return JoinPath(SystemKnownFolders().LocalAppData(), "Korvix"); }

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "folder";
  if (S_ISREG(mode)) return "file";
  if (S_ISLNK(mode)) return "link";
  return "entry";
}

// The guard's folder must be a folder (never a link) of this user that no one else can write;
// it is made 0700 when absent. False with `refused` filled when something else is there.
bool PrepareFolder(const std::string& dir, GuardRefusal* refused) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0) return true;
  refused->path = dir;
  refused->kind = KindOf(st.st_mode);
  refused->owner = st.st_uid;
  return false;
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
  ~LinuxSingleInstance() override { Release(); }

  InstanceGuard Acquire() override {
    Release();
    refusals_.clear();
    places_.clear();
    conflict_.clear();
    // The guard is the lock in the first place when it is usable and, always, the one in the
    // user's own folder: a place refused today may be free tomorrow, and the instances must
    // still meet.
    const std::string first = GuardFolder(), own = PrivateGuardFolder();
    GuardRefusal refused;
    if (PrepareFolder(first, &refused)) places_.push_back(first);
    GuardRefusal own_refused;
    (void)SystemFolders().MakeFolders(own, 0700);  // its parents; the folder is checked below
    if (PrepareFolder(own, &own_refused)) {
      places_.push_back(own);
    } else {
      if (!own_refused.path.empty()) refusals_.push_back(own_refused);
      places_.clear();
    }
    if (!refused.path.empty()) {
      refused.guard = places_.empty() ? std::string() : places_.back();
      refusals_.insert(refusals_.begin(), refused);
    }
    if (places_.empty()) return InstanceGuard::kUnavailable;
    for (const std::string& dir : places_) {
      InstanceGuard got = Lock(dir);
      if (got != InstanceGuard::kOwned) {
        conflict_ = dir;
        Release();
        return got;
      }
    }
    return InstanceGuard::kOwned;
  }

  std::vector<GuardRefusal> Refusals() const override { return refusals_; }

  void Release() override {
    StopServing();
    for (int fd : lock_fds_) ::close(fd);
    lock_fds_.clear();
  }

  bool ShowRunningInstance() override {
    if (conflict_.empty()) return false;
    sockaddr_un addr;
    if (!FillAddress(JoinPath(conflict_, "instance.sock"), &addr)) return false;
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

  // A socket beside each lock this instance holds: a second start asks where it met the guard.
  void ServeShowRequests(std::function<void()> on_show) override {
    if (lock_fds_.empty() || thread_.joinable()) return;
    for (const std::string& dir : places_) {
      const std::string path = JoinPath(dir, "instance.sock");
      sockaddr_un addr;
      if (!FillAddress(path, &addr)) continue;
      // Only the guard's holder reaches this point, so a socket file left here is stale.
      ::unlink(path.c_str());
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
          ::listen(fd, 4) != 0) {
        ::close(fd);
        continue;
      }
      listen_fds_.push_back(fd);
      served_.push_back(path);
    }
    if (listen_fds_.empty() || ::pipe2(wake_, O_CLOEXEC) != 0) {
      StopServing();
      return;
    }
    thread_ = std::thread([this, on_show = std::move(on_show)] { Serve(on_show); });
  }

 private:
  InstanceGuard Lock(const std::string& dir) {
    const std::string path = JoinPath(dir, "instance.lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      return errno == EACCES ? InstanceGuard::kAnotherInstance : InstanceGuard::kUnavailable;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int code = errno;
      ::close(fd);
      return code == EWOULDBLOCK ? InstanceGuard::kAnotherInstance : InstanceGuard::kUnavailable;
    }
    lock_fds_.push_back(fd);
    return InstanceGuard::kOwned;
  }

  void Serve(const std::function<void()>& on_show) {
    std::vector<pollfd> p;
    for (int fd : listen_fds_) p.push_back({fd, POLLIN, 0});
    p.push_back({wake_[0], POLLIN, 0});
    for (;;) {
      for (pollfd& e : p) e.revents = 0;
      int rc = ::poll(p.data(), p.size(), -1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0 || (p.back().revents & (POLLIN | POLLHUP))) return;
      for (size_t i = 0; i + 1 < p.size(); ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        int c = ::accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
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
  }

  void StopServing() {
    if (thread_.joinable()) {
      ::close(wake_[1]);
      wake_[1] = -1;
      thread_.join();
      ::close(wake_[0]);
      wake_[0] = -1;
    } else if (wake_[0] >= 0) {
      ::close(wake_[0]);
      ::close(wake_[1]);
      wake_[0] = wake_[1] = -1;
    }
    for (int fd : listen_fds_) ::close(fd);
    listen_fds_.clear();
    for (const std::string& path : served_) ::unlink(path.c_str());
    served_.clear();
  }

  std::vector<std::string> places_;  // the folders whose locks this instance takes
  std::vector<GuardRefusal> refusals_;
  std::string conflict_;  // where another instance holds the guard
  std::vector<int> lock_fds_;
  std::vector<int> listen_fds_;
  std::vector<std::string> served_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SingleInstance> NewSystemSingleInstance(const wchar_t*) {
  return std::make_unique<LinuxSingleInstance>();
}

}  // namespace korvix::platform
