/*
 * Answers when a process started from a table filled by the caller, with failures that can be set
 * for single pids. Both maps are guarded by one mutex, and a failure takes precedence over a
 * start.
 */
#include "korvix/platform/fake/process_table.h"

namespace korvix::platform::fake {

void FakeProcessTable::Set(uint32_t pid, ProcessStart start) {
  std::lock_guard<std::mutex> lock(mu_);
  starts_[pid] = start;
}

void FakeProcessTable::Remove(uint32_t pid) {
  // Drops the start only; a failure set for this pid stays.
  std::lock_guard<std::mutex> lock(mu_);
  starts_.erase(pid);
}

void FakeProcessTable::FailFor(uint32_t pid, Error error) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_[pid] = std::move(error);
}

Result<std::optional<ProcessStart>> FakeProcessTable::StartOf(uint32_t pid) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = failures_.find(pid); it != failures_.end()) return it->second;
  auto it = starts_.find(pid);
  // An unknown pid is an empty value, not an error, so callers can tell a process that is gone
  // from a lookup that failed.
  if (it == starts_.end()) return std::optional<ProcessStart>();
  if (it->second.identity <= 0) return Error::New("invalid process start time");
  return std::optional<ProcessStart>(it->second);
}

}  // namespace korvix::platform::fake
