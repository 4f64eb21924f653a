#include "korvix/platform/process_termination.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace korvix::platform {
namespace {

std::string ReadLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The real user id from /proc/<pid>/status; -1 when it cannot be read.
long RealUid(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      size_t i = 4;
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      long uid = 0;
      bool any = false;
      while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        uid = uid * 10 + (line[i++] - '0');
        any = true;
      }
      return any ? uid : -1;
    }
  }
  return -1;
}

class LinuxProcessTerminator final : public ProcessTerminator {
 public:
  TerminateOutcome Terminate(uint32_t pid, std::chrono::milliseconds wait) override {
    if (pid == 0) return TerminateOutcome::kGone;
    // Signalling through a pidfd reaches the process that was opened, never a later one that
    // got the same id.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return errno == ESRCH ? TerminateOutcome::kGone : TerminateOutcome::kFailed;
    if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) != 0) {
      const int e = errno;
      ::close(fd);
      return e == ESRCH ? TerminateOutcome::kGone : TerminateOutcome::kFailed;
    }
    pollfd p{fd, POLLIN, 0};
    int ms = static_cast<int>(wait.count() < 0 ? 0 : wait.count());
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
    ::close(fd);
    return TerminateOutcome::kTerminated;
  }

  bool SameUserAndSession(uint32_t pid) override {
    const long uid = RealUid(pid);
    if (uid < 0 || static_cast<uid_t>(uid) != ::getuid()) return false;
    // The login session survives setsid and pkexec; without audit support both read empty.
    return ReadLine("/proc/" + std::to_string(pid) + "/sessionid") ==
           ReadLine("/proc/self/sessionid");
  }
};

}  // namespace

ProcessTerminator& SystemProcessTerminator() {
  static LinuxProcessTerminator* terminator = new LinuxProcessTerminator();  // never destroyed
  return *terminator;
}

}  // namespace korvix::platform
