/*
 * Keeps a small JSON record of the running core and uses it later to end a core that was left
 * behind. Writing stores the pid with the process's start identity and image path; ending reads
 * them back and kills the process only if both still match. An empty folder name turns writing,
 * removing and ending into no-ops. Writing and ending also need a trusted folder, and ending
 * deletes the record unless the core may still be running.
 */
#include "engine_helper/xray/core_record.h"

#include <cmath>

#include "support/json/json.h"

#if defined(__linux__)
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace korvix::xray {
namespace {

// The form !(d > 0) also refuses NaN. 1.5 fails the floor comparison, and values above 2^53 are
// refused because doubles there cannot tell neighbouring whole numbers apart. *out is written only
// on success.
bool WholePositive(const json::Tree& v, int64_t* out) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  if (!(d > 0) || d > 9007199254740992.0 || std::floor(d) != d) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

#if defined(__linux__)
// The recorded core, held through a pidfd from before it is identified until it is signalled.
OrphanCore EndIfStillCore(const CoreRecordDeps& deps, const CoreRecord& record) {
  // pid_t is 32 bits wide here; without this check a recorded pid of 4294967297 would be cut down
  // to 1 and name another process.
  if (record.pid > INT32_MAX) return OrphanCore::kGone;
  const pid_t pid = static_cast<pid_t>(record.pid);
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // ESRCH proves that the process is gone. Another failure leaves that open, so it counts as
  // kRemains and the record is kept.
  if (fd < 0) return errno == ESRCH ? OrphanCore::kGone : OrphanCore::kRemains;
  OrphanCore outcome = OrphanCore::kGone;
  Result<std::optional<platform::ProcessStart>> start =
      deps.processes->StartOf(static_cast<uint32_t>(pid));
  if (!start.ok()) {
    outcome = OrphanCore::kRemains;
  } else if (start->has_value() && (*start)->identity == record.start) {
    const platform::ProcessImage image = deps.images->Lookup(static_cast<uint32_t>(pid));
    if (image.status == platform::ProcessImage::Status::kOk && image.path == record.program) {
      if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0) {
        // A pidfd becomes readable when its process exits, so this waits up to 5 seconds for that.
        // The result is not looked at: kEnded rests on the signal having been accepted.
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, 5000);
        outcome = OrphanCore::kEnded;
      } else {
        // ESRCH here means that the process exited by itself between the identity check and the
        // signal.
        outcome = errno == ESRCH ? OrphanCore::kGone : OrphanCore::kRemains;
      }
    }
  }
  ::close(fd);
  return outcome;
}
#endif

}  // namespace

std::string EncodeCoreRecord(const CoreRecord& record) {
  json::Record r;
  r["pid"] = record.pid;
  r["start"] = record.start;
  r["program"] = record.program;
  return r.dump();
}

Result<CoreRecord> DecodeCoreRecord(std::string_view text) {
  const Error invalid = Error::New("invalid core record");
  Result<json::Tree> parsed = json::Parse(text);
  if (!parsed.ok() || !parsed->is_object()) return invalid;
  CoreRecord record;
  const json::Tree& t = *parsed;
  auto pid = t.find("pid"), start = t.find("start"), program = t.find("program");
  if (pid == t.end() || start == t.end() || program == t.end() || !program->is_string() ||
      !WholePositive(*pid, &record.pid) || !WholePositive(*start, &record.start)) {
    return invalid;
  }
  record.program = program->get<std::string>();
  if (record.program.empty()) return invalid;
  return record;
}

CoreRecordDeps SystemCoreRecordDeps() {
  return {&platform::SystemFolders(), &platform::SystemProcessTable(),
          &platform::SystemProcessImages()};
}

Error WriteCoreRecord(const CoreRecordDeps& deps, const std::string& dir, int64_t pid,
                      const std::string& program) {
  if (dir.empty()) return {};
  Result<std::optional<platform::ProcessStart>> start =
      deps.processes->StartOf(static_cast<uint32_t>(pid));
  if (!start.ok()) return start.error();
  if (!start->has_value()) return Error::New("core exited before it was recorded");
  const platform::ProcessImage image = deps.images->Lookup(static_cast<uint32_t>(pid));
  // The reported image path is preferred because EndIfStillCore compares against the same lookup;
  // a program given as a symbolic link would otherwise not match its own process.
  CoreRecord record{pid, (*start)->identity,
                    image.status == platform::ProcessImage::Status::kOk ? image.path : program};
  auto folder = deps.folders->OpenSecure(dir);
  if (!folder.ok()) return folder.error();
  if ((*folder)->trust() != platform::Trust::kTrusted) {
    return Error::New("core record folder is not the administrators' alone");
  }
  return (*folder)->Replace(kCoreRecordName, EncodeCoreRecord(record), 0600);
}

void RemoveCoreRecord(const CoreRecordDeps& deps, const std::string& dir) {
  if (dir.empty()) return;
  auto folder = deps.folders->OpenSecure(dir);
  if (folder.ok()) (void)(*folder)->Remove(kCoreRecordName);
}

OrphanCore EndOrphanCore(const CoreRecordDeps& deps, const std::string& dir) {
  if (dir.empty()) return OrphanCore::kNone;
  // Only a record that no one but the administrators could have written names a process to end.
  auto folder = deps.folders->OpenSecure(dir);
  // Without a trusted folder nothing is touched, not even the record.
  if (!folder.ok() || (*folder)->trust() != platform::Trust::kTrusted) return OrphanCore::kNone;
  auto file = (*folder)->OpenRead(kCoreRecordName);
  if (!file.ok()) return OrphanCore::kNone;
  // Trust and text come from the same open file, so the verdict applies to the bytes that were
  // read. The file is closed before the record is removed.
  Result<platform::Trust> file_trust = (*file)->CheckTrust();
  Result<std::string> text = (*file)->Read(kMaxCoreRecordBytes);
  file->reset();
  if (!file_trust.ok() || *file_trust != platform::Trust::kTrusted || !text.ok()) {
    (void)(*folder)->Remove(kCoreRecordName);
    return OrphanCore::kGone;
  }
  OrphanCore outcome = OrphanCore::kGone;
#if defined(__linux__)
  if (Result<CoreRecord> record = DecodeCoreRecord(*text); record.ok()) {
    outcome = EndIfStillCore(deps, *record);
  }
#endif
  // kRemains keeps the record so that a later call can try again. A record that does not decode
  // leaves the outcome at kGone and is removed too.
  if (outcome != OrphanCore::kRemains) (void)(*folder)->Remove(kCoreRecordName);
  return outcome;
}

}  // namespace korvix::xray
