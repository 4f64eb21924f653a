// The record of the helper's running proxy core, "core.json" in the journal folder: which process
// is the core, so that a helper that starts after one that ended without its core (a core that
// lost its tie to its parent) ends that core before it undoes the network. Only a process that
// still is that core, with the recorded start and the recorded program file, is ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvix/platform/folder.h"
#include "korvix/platform/process_image.h"
#include "korvix/platform/process_table.h"
#include "support/error/error.h"

namespace korvix::xray {

inline constexpr std::string_view kCoreRecordName = "core.json";
inline constexpr std::size_t kMaxCoreRecordBytes = 8192;

struct CoreRecord {
  int64_t pid = 0;
  int64_t start = 0;    // platform::ProcessStart::identity of the core
  std::string program;  // the core's program file, as the system reports the process's image
};

std::string EncodeCoreRecord(const CoreRecord& record);
// The error "invalid core record" for anything but an object with a pid and a start above 0 and
// a program path.
Result<CoreRecord> DecodeCoreRecord(std::string_view text);

struct CoreRecordDeps {
  platform::Folders* folders;
  platform::ProcessTable* processes;
  platform::ProcessImages* images;
};
CoreRecordDeps SystemCoreRecordDeps();

// Records `pid`, started from `program`, as the running core (replacing an earlier record).
Error WriteCoreRecord(const CoreRecordDeps& deps, const std::string& dir, int64_t pid,
                      const std::string& program);
void RemoveCoreRecord(const CoreRecordDeps& deps, const std::string& dir);

enum class OrphanCore {
  kNone,     // no record
  kGone,     // the recorded process does not run any more, or is another process now
  kEnded,    // it still was the core, and was ended
  kRemains,  // it still is the core, and could not be ended
};
// Ends the recorded core when it still runs and removes the record (which stays when the core
// could not be ended). The record counts only in a folder and a file that only the
// administrators may own and change; one that others could have written is removed unread. Linux:
// the process is held through a pidfd while it is identified and signalled, so that no process that
// takes its id later is hit. Windows, where the core cannot outlive the helper's job object, only
// removes the record.
OrphanCore EndOrphanCore(const CoreRecordDeps& deps, const std::string& dir);

}  // namespace korvix::xray
