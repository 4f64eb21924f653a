// How program paths are compared on this platform, and the host program's file name.
#pragma once

#include <string>
#include <string_view>

namespace korvix::platform {

struct PathRules {
  char separator = '/';
  bool ignore_case = false;             // ASCII case folding, as the file system compares
  bool strip_verbatim_prefix = false;   // drop a leading "\\?\"
  const char* host_program = "Korvix";  // the host program's file name
};

inline constexpr PathRules kWindowsPathRules{'\\', true, true, "Korvix.exe"};
inline constexpr PathRules kPosixPathRules{'/', false, false, "Korvix"};

// The rules of the running platform.
const PathRules& SystemPathRules();

}  // namespace korvix::platform
