// The system's pkexec, and a prompt over any program with its command line and exit codes (for
// tests that stand a script in for it).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "korvix/platform/elevation_prompt.h"

namespace korvix::platform::linux_backend {

// Only the system's own copy is used: nothing in the environment chooses what runs as root.
inline constexpr char kPkexecPath[] = "/usr/bin/pkexec";

// A prompt through `launcher`, checking every `interval` whether the prompt has closed, for at
// most `limit`.
std::unique_ptr<ElevationPrompt> MakePkexecPrompt(std::string launcher,
                                                  std::chrono::milliseconds interval,
                                                  std::chrono::milliseconds limit);

}  // namespace korvix::platform::linux_backend
