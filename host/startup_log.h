// The host program's start-up log: one line per event in "startup.log" under the user's local
// application data, rolled over to "startup.previous.log" at 1 MiB. Writing never fails and
// never reports anything: a failure of any kind only skips the line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvix::platform {
class KnownFolders;
}

namespace korvix::host {

inline constexpr char kStartupLogName[] = "startup.log";
inline constexpr char kStartupPreviousLogName[] = "startup.previous.log";
inline constexpr uint64_t kStartupLogRollOverBytes = 1048576;
// The time stamp, the process id and the event text stop here; the line feed follows.
inline constexpr size_t kStartupLineLimit = 190;

// "<UTC time with milliseconds>Z pid=<pid> <event>\n". Each UTF-16 unit of the event from 1 to
// 127 is written as that ASCII byte, any other as '?'.
std::string FormatStartupLine(std::chrono::system_clock::time_point now, uint32_t pid,
                              std::string_view event_utf8);

// The log folder: the local application-data folder, then "Korvix" and "logs". Empty when that
// folder is unknown or its path is not 1 to 259 characters long.
std::string StartupLogDirectory(const platform::KnownFolders& folders);

class StartupLog {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  StartupLog(std::string directory, uint32_t pid, Clock clock);

  // Appends one line for `event`. Nothing is written when the folder or the log file is a link,
  // the log is hard-linked elsewhere, or the folder cannot be made.
  void Write(std::string_view event) const;

  const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
  uint32_t pid_;
  Clock clock_;
};

// The running program's log (system folders, process id and clock).
const StartupLog& ProcessStartupLog();
// Writes through ProcessStartupLog.
void WriteStartupEvent(std::string_view event);

}  // namespace korvix::host
