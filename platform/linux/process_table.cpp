// Process liveness and start time from /proc.
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "korvix/platform/process_table.h"

namespace korvix::platform {
namespace {

class LinuxProcessTable final : public ProcessTable {
 public:
  // An empty optional means that no such process runs: id 0, no /proc entry, or a zombie. An error
  // means that the answer could not be found out, so callers must not take it for gone.
  Result<std::optional<ProcessStart>> StartOf(uint32_t pid) override {
    if (pid == 0) return std::optional<ProcessStart>();
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (e == ENOENT || e == ESRCH) return std::optional<ProcessStart>();
      return Error::System("open process status", e, std::strerror(e));
    }
    char buf[1024];
    ssize_t n;
    do {
      n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    // Saved before close, which may change errno.
    int read_errno = errno;
    ::close(fd);
    if (n < 0) {
      // The process ended between the open and the read.
      if (read_errno == ESRCH) return std::optional<ProcessStart>();
      return Error::System("read process status", read_errno, std::strerror(read_errno));
    }
    std::string_view s(buf, static_cast<size_t>(n));
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    size_t close = s.rfind(')');
    if (close == std::string_view::npos) return Error::New("malformed process status");
    s.remove_prefix(close + 1);
    // Fields from 3 (state) on, blank-separated; the start time is field 22.
    int field = 2;
    std::string_view state, start;
    size_t i = 0;
    // For 42 (a b) S 1, the rest is S 1: the first word raises field to 3 and is the state, the
    // next is field 4. The loop stops once field 22 is taken.
    while (i < s.size() && field < 22) {
      while (i < s.size() && s[i] == ' ') ++i;
      size_t j = i;
      while (j < s.size() && s[j] != ' ') ++j;
      ++field;
      if (field == 3) state = s.substr(i, j - i);
      if (field == 22) start = s.substr(i, j - i);
      i = j;
    }
    if (state.empty() || start.empty()) return Error::New("malformed process status");
    if (state == "Z" || state == "X" || state == "x") return std::optional<ProcessStart>();
    uint64_t ticks = 0;
    for (char c : start) {
      // The bound leaves room for ticks * 10 + 9 without overflow.
      if (c < '0' || c > '9' || ticks > (UINT64_MAX - 9) / 10)
        return Error::New("invalid process start time");
      ticks = ticks * 10 + uint64_t(c - '0');
    }
    // Keeps ticks + 1 within int64_t for the identity below.
    if (ticks >= static_cast<uint64_t>(INT64_MAX)) return Error::New("invalid process start time");
    long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) hz = 100;
    timespec real{}, boot{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    using namespace std::chrono;
    // Wall time of the boot: now minus the time since boot, which includes time spent suspended.
    auto boot_wall = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(real.tv_sec - boot.tv_sec) + nanoseconds(real.tv_nsec - boot.tv_nsec)));
    ProcessStart ps;
    // Counted from boot, so setting the clock does not change it, while wall may move between
    // calls. Adding 1 keeps it above zero even for tick 0.
    ps.identity = static_cast<int64_t>(ticks) + 1;
    // At 100 ticks a second one tick is 10000000 ns, so 250 ticks are 2.5 seconds after boot.
    ps.wall = boot_wall + duration_cast<system_clock::duration>(
                              nanoseconds(static_cast<int64_t>(ticks) * (1000000000 / hz)));
    return std::optional<ProcessStart>(ps);
  }

  uint32_t CurrentPid() override { return static_cast<uint32_t>(::getpid()); }
};

}  // namespace

ProcessTable& SystemProcessTable() {
  static LinuxProcessTable* table = new LinuxProcessTable();  // never destroyed
  return *table;
}

}  // namespace korvix::platform
