// Click -> connected: the home page's connect button clicked, to the first frame that shows the
// page connected, in the app lab (the app over the live plug-in, the helper with the stand-in
// core, the stand-in service on the lab's loopback). Beside it, in the same run and lab: the
// plug-in's prepare + start of a loopback link, then its stop (which, like the app's disconnect,
// leaves the helper running: only the first round launches it, and the medians leave that out),
// and one request to the service from a fresh client. Goal: the click's median at most 1.5 times
// the sum of the other two medians. Each run of the lab takes seven rounds of each;
// `--benchmark_repetitions` runs the lab again.
//
// Root only (the lab makes network, mount and PID namespaces of its own); prints SKIP otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Figures {
  std::vector<double> click, helper, trip;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One run of the lab; the rounds it printed are added to `out`. False when the lab failed.
bool RunLab(Figures& out, std::string* log) {
  const std::string command = std::string("bash ") + LAB_SCRIPT + " connectbench --app " +
                              APP_PATH + " --plugin " + PLUGIN_PATH + " --helper " + HELPER_PATH +
                              " --core " + FAKECORE_PATH + " --service " + SERVICE_PATH +
                              " --key-file " + KEY_PATH + " 2>&1";
  FILE* lab = ::popen(command.c_str(), "r");
  if (lab == nullptr) return false;
  char line[512];
  int rounds = 0;
  while (std::fgets(line, sizeof line, lab) != nullptr) {
    double c = 0, h = 0, t = 0;
    if (std::sscanf(line, "BENCH click_connected_ms=%lf prepare_start_ms=%lf round_trip_ms=%lf", &c,
                    &h, &t) == 3) {
      out.click.push_back(c);
      out.helper.push_back(h);
      out.trip.push_back(t);
      ++rounds;
    } else {
      *log += line;
    }
  }
  return ::pclose(lab) == 0 && rounds > 0;
}

void BM_ClickToConnected(benchmark::State& state) {
  if (::geteuid() != 0) {
    std::printf("SKIP: the app lab needs root (network, mount and PID namespaces)\n");
    state.SkipWithError("needs root");
    for (auto _ : state) {
    }
    return;
  }
  Figures f;
  for (auto _ : state) {
    std::string log;
    if (!RunLab(f, &log)) {
      std::fputs(log.c_str(), stderr);
      state.SkipWithError("the lab failed");
      return;
    }
  }
  const double click = median(f.click), helper = median(f.helper), trip = median(f.trip);
  const double ratio = click / (helper + trip);
  state.counters["click_connected_ms"] = click;
  state.counters["prepare_start_ms"] = helper;
  state.counters["round_trip_ms"] = trip;
  state.counters["ratio"] = ratio;
  std::printf(
      "click -> connected %.1f ms; helper prepare + start %.1f ms + one service round trip "
      "%.1f ms = %.1f ms; ratio %.2f (goal <= 1.5); medians of %zu rounds\n",
      click, helper, trip, helper + trip, ratio, f.click.size());
}
BENCHMARK(BM_ClickToConnected)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
