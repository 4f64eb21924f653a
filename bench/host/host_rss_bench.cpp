// Resident memory of the Korvix program once its first screen is up, beside a minimal QML
// window started the same way (offscreen, software rendering). Linux only: it reads /proc.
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

// Peak resident set (VmHWM) of a running process in KiB; 0 when it cannot be read.
long PeakKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Starts `program`, lets it settle on its first screen, and returns its peak RSS in MiB.
double MeasureMiB(const char* program) {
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
  if (::posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return 0;
  std::this_thread::sleep_for(std::chrono::seconds(4));  // start-up stages and the first screen
  long kib = PeakKib(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(home);
  return kib / 1024.0;
}

void BM_PeakResidentMemory(benchmark::State& state) {
  double korvix = 0, baseline = 0;
  for (auto _ : state) {
    baseline = MeasureMiB(MINIMAL_WINDOW_PATH);
    korvix = MeasureMiB(KORVIX_PATH);
  }
  state.counters["korvix_MiB"] = korvix;
  state.counters["minimal_window_MiB"] = baseline;
  state.counters["ratio"] = baseline > 0 ? korvix / baseline : 0;
  std::printf(
      "Korvix peak RSS %.1f MiB (goal <= 120 MiB); minimal QML window %.1f MiB; ratio %.2f\n",
      korvix, baseline, baseline > 0 ? korvix / baseline : 0.0);
}
BENCHMARK(BM_PeakResidentMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
