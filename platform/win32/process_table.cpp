// Process liveness and creation time.
#include <windows.h>

#include "korvix/platform/process_table.h"
#include "wide.h"

namespace korvix::platform {
namespace {

using win32::SystemMessage;

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

class Win32ProcessTable final : public ProcessTable {
 public:
  // An empty optional means that no running process has this id: either no process has it, or the
  // process has ended and only its object is left. An error means that the answer is unknown.
  Result<std::optional<ProcessStart>> StartOf(uint32_t pid) override {
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) {
      DWORD e = ::GetLastError();
      // The system answers "invalid parameter" for an id no process has.
      if (e == ERROR_INVALID_PARAMETER) return std::optional<ProcessStart>();
      return Error::System("open process", static_cast<int>(e), SystemMessage(e));
    }
    FILETIME created{}, exited{}, kernel{}, user{};
    DWORD code = 0;
    // Starts as "not running", so a process that has ended falls through the chain unchanged, and
    // each path after the open reaches the one CloseHandle.
    Result<std::optional<ProcessStart>> out = std::optional<ProcessStart>();
    if (!::GetProcessTimes(h, &created, &exited, &kernel, &user)) {
      DWORD e = ::GetLastError();
      out = Error::System("read process times", static_cast<int>(e), SystemMessage(e));
    } else if (!::GetExitCodeProcess(h, &code)) {
      DWORD e = ::GetLastError();
      out = Error::System("read process exit code", static_cast<int>(e), SystemMessage(e));
    } else if (code == STILL_ACTIVE) {
      int64_t ticks =
          static_cast<int64_t>((uint64_t(created.dwHighDateTime) << 32) | created.dwLowDateTime);
      // The upper bound keeps the multiplication by 100 within int64_t, which allows about 292
      // years after 1970. A time at or before 1970 is refused too.
      if (ticks <= kEpochDelta || ticks - kEpochDelta > INT64_MAX / 100) {
        out = Error::New("invalid process start time");
      } else {
        // One tick is 100 ns: a start one second after 1970 is 10000000 ticks past kEpochDelta and
        // gives 1000000000 ns.
        int64_t ns = (ticks - kEpochDelta) * 100;
        ProcessStart ps;
        // Kept as the plain integer, so that it does not depend on the resolution of system_clock.
        ps.identity = ns;
        ps.wall = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(ns)));
        out = std::optional<ProcessStart>(ps);
      }
    }
    ::CloseHandle(h);
    return out;
  }

  uint32_t CurrentPid() override { return ::GetCurrentProcessId(); }
};

}  // namespace

ProcessTable& SystemProcessTable() {
  static Win32ProcessTable* table = new Win32ProcessTable();  // never destroyed
  return *table;
}

}  // namespace korvix::platform
