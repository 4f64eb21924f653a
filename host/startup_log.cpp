/*
 * Builds one time-stamped ASCII line per event and appends it to a log file in the user's
 * application data. WriteStartupEvent goes through one process-wide StartupLog, whose Write opens
 * the folder, rolls a full log over, formats the line and appends it. No file stays open between
 * events, so the size and link checks are made afresh for each line. Failures end the write
 * silently.
 */
#include "host/startup_log.h"

#include <cstdio>

#include "korvix/platform/folder.h"
#include "korvix/platform/known_folders.h"
#include "korvix/platform/process_table.h"
#include "support/text/text.h"

namespace korvix::host {

std::string FormatStartupLine(std::chrono::system_clock::time_point now, uint32_t pid,
                              std::string_view event_utf8) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day stays between 0 and 24 hours even for a time
  // before 1970.
  auto ms = floor<milliseconds>(now);
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss<milliseconds> tod{ms - day};
  char head[192];
  int n = std::snprintf(
      head, sizeof(head), "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ pid=%lu ",
      static_cast<unsigned>(static_cast<int>(ymd.year())), static_cast<unsigned>(ymd.month()),
      static_cast<unsigned>(ymd.day()), static_cast<unsigned>(tod.hours().count()),
      static_cast<unsigned>(tod.minutes().count()), static_cast<unsigned>(tod.seconds().count()),
      static_cast<unsigned>(tod.subseconds().count()), static_cast<unsigned long>(pid));
  if (n < 0) return {};
  // snprintf returns the length it wanted, which may exceed the buffer; the copy stops at what
  // head really holds, without the terminator.
  std::string line(
      head, static_cast<size_t>(n) < sizeof(head) ? static_cast<size_t>(n) : sizeof(head) - 1);
  if (line.size() > kStartupLineLimit) line.resize(kStartupLineLimit);
  for (char16_t unit : text::Utf8ToUtf16(event_utf8)) {
    // With pid 4242 the head takes 34 characters, which leaves 156 of the 190 for the event.
    if (line.size() >= kStartupLineLimit) break;
    line.push_back(unit >= 1 && unit <= 127 ? static_cast<char>(unit) : '?');
  }
  line.push_back('\n');
  return line;
}

std::string StartupLogDirectory(const platform::KnownFolders& folders) {
  std::string base = folders.LocalAppData();
  // The same bound as the system's path limit: a longer base would give paths nobody can open.
  if (base.empty() || text::Utf8ToUtf16(base).size() >= 260) return {};
  return platform::JoinPath(platform::JoinPath(base, "Korvix"), "logs");
}

StartupLog::StartupLog(std::string directory, uint32_t pid, Clock clock)
    : directory_(std::move(directory)), pid_(pid), clock_(std::move(clock)) {}

void StartupLog::Write(std::string_view event) const {
  if (event.empty() || directory_.empty()) return;
  platform::Folders& folders = platform::SystemFolders();
  auto dir = folders.Open(directory_);
  if (!dir.ok()) {
    // A link is refused before MakeFolders gets a chance; other errors are taken as a folder that
    // may still have to be made.
    if (dir.error().kind() == ErrorKind::kIsLink) return;
    if (!folders.MakeFolders(directory_, 0700).ok()) return;
    dir = folders.Open(directory_);
    if (!dir.ok()) return;  // a link put there meanwhile is refused too
  }
  platform::Folder& folder = **dir;
  Result<platform::FileStatus> info = folder.Stat(kStartupLogName);
  // A failed Stat is not an end: on the first event there is no log yet, and Append creates it.
  if (info.ok()) {
    if (!info->regular()) return;
    // The size is checked before the append, so the log can pass the limit by one line: at
    // 1,048,575 bytes it still grows, and the next event rolls it over.
    if (info->size >= kStartupLogRollOverBytes) {
      // The older log goes first to free its name. Neither result is checked, so the new line is
      // still attempted if the roll-over fails.
      folder.Remove(kStartupPreviousLogName);
      folder.Rename(kStartupLogName, kStartupPreviousLogName);
    }
  }
  std::string line = FormatStartupLine(clock_(), pid_, event);
  if (line.empty()) return;
  folder.Append(kStartupLogName, line, 0600);
}

const StartupLog& ProcessStartupLog() {
  // Created on first use and deliberately not deleted, so events can still be written while static
  // objects are being destroyed.
  static const StartupLog* log = new StartupLog(StartupLogDirectory(platform::SystemKnownFolders()),
                                                platform::SystemProcessTable().CurrentPid(),
                                                [] { return std::chrono::system_clock::now(); });
  return *log;
}

void WriteStartupEvent(std::string_view event) { ProcessStartupLog().Write(event); }

}  // namespace korvix::host
