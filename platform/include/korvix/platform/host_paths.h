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

// A path in the one form in which two spellings of the same file compare equal under `rules`:
// a leading "\\?\" dropped (Windows), "." elements, ".." and doubled separators cleaned (a
// ".." above the root stays at the root), "/" read as "\" on Windows. A leading root ("/",
// "\", "C:\" or "\\server") is kept. An empty result is ".". Case is kept.
std::string CleanPath(std::string_view path, const PathRules& rules);
// Whether two paths name the same file: equal when cleaned, ASCII case ignored where the rules
// ignore it.
bool SamePath(std::string_view a, std::string_view b, const PathRules& rules);
// The folder of a path ("" when it has none) and its last element, under the rules' separators.
std::string_view PathDir(std::string_view path, const PathRules& rules);
std::string_view PathBase(std::string_view path, const PathRules& rules);
// dir + separator + name: `name` alone when dir is empty; separators at the start of name are
// dropped and one that dir already ends with is not doubled.
std::string JoinPath(std::string_view dir, std::string_view name, const PathRules& rules);
// A folder path without trailing separators and "/." (or "\.") elements, as the folder calls
// take it; the root is kept ("/" here, the three characters of "C:\" on Windows).
std::string TrimFolderPath(std::string_view path, const PathRules& rules);

}  // namespace korvix::platform
