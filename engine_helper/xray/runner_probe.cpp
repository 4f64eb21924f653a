// A stand-in for the helper process in tests: runs the core from a configuration given on the
// command line, prints the core's process id and then waits to be killed.
#include <cstdio>
#include <thread>

#include "engine_helper/xray/runner.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  korvix::xray::RunnerOptions options;
  options.core_path = argv[1];
  options.check_core_file = false;
  korvix::xray::Runner& runner = *new korvix::xray::Runner(options);
  if (korvix::Error e = runner.RunXray(argv[2]); !e.ok()) {
    std::fprintf(stderr, "run failed: %s\n", e.message().c_str());
    return 1;
  }
  std::printf("core pid %d\n", runner.CorePid());
  std::fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::seconds(60));
}
