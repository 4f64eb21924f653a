// What a start does about another running instance: keep going as the only one, or bring the
// running one forward and leave.
#pragma once

#include <chrono>
#include <functional>

#include "korvix/platform/single_instance.h"

namespace korvix::host {

struct InstanceCheckDeps {
  platform::SingleInstance& guard;
  std::function<void(const char* event)> log;   // the start-up log
  std::function<void(const char* text)> debug;  // the debugger's output channel
  std::function<void(std::chrono::milliseconds)> wait;
};

inline constexpr int kShowTries = 10;
inline constexpr std::chrono::milliseconds kShowRetryWait{150};

// True when this start goes on (it owns the guard, or there is no guard to own). False when
// another instance runs: it was asked to show its window (up to ten tries, 150 ms after each
// miss) and this start must end with exit code 1.
bool CheckSingleInstance(const InstanceCheckDeps& deps);

}  // namespace korvix::host
