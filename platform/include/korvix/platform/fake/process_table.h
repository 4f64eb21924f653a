// An in-memory process table.
#pragma once

#include <map>
#include <mutex>

#include "korvix/platform/process_table.h"

namespace korvix::platform::fake {

// Holds process starts and scripted errors in two maps keyed by pid, in place of the system's own
// table. The current pid is simply the constructor's number, with no need for an entry in either
// map.
class FakeProcessTable final : public ProcessTable {
 public:
  explicit FakeProcessTable(uint32_t current_pid = 4242) : current_(current_pid) {}
  void Set(uint32_t pid, ProcessStart start);
  void Remove(uint32_t pid);
  void FailFor(uint32_t pid, Error error);

  Result<std::optional<ProcessStart>> StartOf(uint32_t pid) override;
  uint32_t CurrentPid() override { return current_; }

 private:
  std::mutex mu_;
  uint32_t current_;
  std::map<uint32_t, ProcessStart> starts_;
  std::map<uint32_t, Error> failures_;
};

}  // namespace korvix::platform::fake
