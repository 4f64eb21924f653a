// The resident memory of this process, for the benchmarks that measure memory. Linux only.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace korvix::bench {

// VmRSS of this process in KiB; 0 when it cannot be read.
inline long residentKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace korvix::bench
