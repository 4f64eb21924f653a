// Resident memory of the Korvix program idle on its home page, beside a minimal QML window
// started the same way (offscreen, software rendering): the resident set once both have settled
// (goal: at most 2.5 times the window's) and the peak on the way there. Linux only: it reads
// /proc.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

// A field of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"); 0 when it cannot be read.
long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
  }
  return 0;
}

struct Resident {
  double idleMiB = 0;
  double peakMiB = 0;
};

// Starts `program`, lets it settle on its first screen, and returns its resident memory.
Resident Measure(const char* program) {
  char tmpl[] = "/tmp/korvix-rss-XXXXXX";
  std::string home = ::mkdtemp(tmpl);
  std::filesystem::create_directories(home + "/run");
  std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  ::setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(program), nullptr};
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return {};
  std::this_thread::sleep_for(std::chrono::seconds(4));  // start-up stages and the first screen
  const Resident r{StatusKib(pid, "VmRSS:") / 1024.0, StatusKib(pid, "VmHWM:") / 1024.0};
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(home);
  return r;
}

void BM_ResidentMemory(benchmark::State& state) {
  Resident korvix, baseline;
  for (auto _ : state) {
    baseline = Measure(MINIMAL_WINDOW_PATH);
    korvix = Measure(KORVIX_PATH);
  }
  const double ratio = baseline.idleMiB > 0 ? korvix.idleMiB / baseline.idleMiB : 0;
  state.counters["korvix_MiB"] = korvix.idleMiB;
  state.counters["minimal_window_MiB"] = baseline.idleMiB;
  state.counters["ratio"] = ratio;
  std::printf(
      "idle RSS: Korvix %.1f MiB, minimal QML window %.1f MiB, ratio %.2f (goal <= 2.5); peak: "
      "Korvix %.1f MiB (goal <= 120 MiB), window %.1f MiB\n",
      korvix.idleMiB, baseline.idleMiB, ratio, korvix.peakMiB, baseline.peakMiB);
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
