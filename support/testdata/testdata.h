// The public test vectors are kept outside the project tree, in a folder beside it. A checkout of
// the project alone has no such folder: tests that read it skip and say why, and everything else
// still runs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace korvix::testdata {

// The path of `sub` inside the vectors folder that the build names (KORVIX_TESTDATA_DIR).
inline std::string Path(std::string_view sub) {
  std::string path = KORVIX_TESTDATA_DIR;
  if (!sub.empty()) path.append("/").append(sub);
  return path;
}

inline bool Present(std::string_view sub) {
  std::error_code ec;
  return std::filesystem::is_directory(Path(sub), ec);
}

}  // namespace korvix::testdata

// Skips the current test when the vectors folder `sub` (for example "age") is absent.
#define KORVIX_SKIP_WITHOUT_TESTDATA(sub)                                                  \
  do {                                                                                     \
    if (!::korvix::testdata::Present(sub))                                                 \
      GTEST_SKIP() << "public test vectors not found at " << ::korvix::testdata::Path(sub) \
                   << " (they are kept beside the project, not in it)";                    \
  } while (0)
