// What a start does about another running instance: keep going as the only one, or bring the
// running one forward and leave; and leave, saying why, when no guard can be had.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "korvix/platform/single_instance.h"

namespace korvix::host {

struct InstanceCheckDeps {
  platform::SingleInstance& guard;
  std::function<void(const char* event)> log;   // the start-up log
  std::function<void(const char* text)> debug;  // the debugger's output channel
  std::function<void(std::chrono::milliseconds)> wait;
  // A line for the user's terminal (each refused entry at the guard's place); may be empty.
  std::function<void(const std::string& line)> warn;
  // Tells the user that the program does not start because it cannot guard against a second
  // instance (a message box); may be empty.
  std::function<void(const std::string& message)> alert;
};

inline constexpr int kShowTries = 10;
inline constexpr std::chrono::milliseconds kShowRetryWait{150};

// True when this start goes on (it owns the guard). False when another instance runs (it was
// asked to show its window: up to ten tries, 150 ms after each miss) or when no guard could be
// had (the user is told): this start must then end with exit code 1.
bool CheckSingleInstance(const InstanceCheckDeps& deps);

}  // namespace korvix::host
