// The program users run, measured in the app lab (app_lab.sh): `Korvix` with the plug-in, the
// helper, the stand-in core and the stand-in service, offscreen with the software renderer,
// driven through its own event loop by the preloaded driver (lab_driver.cpp). Each figure is
// printed beside its baseline, measured in the same run, as the median of KORVIX_LAB_REPS runs
// of the lab (default 3):
//
//   BM_IdleAndConnect  CPU connected and idle against the bare Qt Quick window's idle CPU (goal
//                      <= 2 % of a core); idle RSS on the home page against the bare window's
//                      (goal <= 2.5x); click -> connected against the helper commands of the
//                      same connect (bench_helper_cycle's BM_HelperConnectCommands: status,
//                      prepare, prepare, start in the app's form) plus one service round trip
//                      (goal <= 1.5x)
//   BM_RoutingPage     the routing page opened from the drawer at 10, 1,000 and 10,000 stored
//                      rules (goal <= 300 ms at 10,000, its RSS <= 1.2x that at 10)
//   BM_Start           start to the interactive home page, guest and signed in, the service near
//                      and KORVIX_LAB_RTT_MS (300) away (goal: signed in far <= 1.15x near)
//   BM_Picker          the node picker at 10, 1,000 and 10,000 nodes (goals: RSS 10,000 / 10 <=
//                      1.2x, time per row 10,000 / 1,000 <= 1.5x, no frame gap over 50 ms)
//   BM_Dialogs         KORVIX_LAB_ROUNDS (10) rounds of the fourteen dialogs opened and closed by
//                      the user's ways: the RSS growth from the end of the first round to the end
//                      of the last (goal < 5 MiB)
//
// KORVIX_LAB_IDLE_MS sets the idle spans (default 30,000). Root only; prints SKIP otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Every figure of the lab's runs: "<n>:<run> <key>" -> values, over the repetitions.
using Figures = std::map<std::string, std::vector<double>>;

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One run of the lab with `options` and `runs`; its figures are added to `out`.
bool runLab(const std::string& options, const std::string& runs, Figures& out, std::string* log) {
  const std::string command = std::string("bash ") + LAB_SCRIPT + " --app " + APP_PATH +
                              " --plugin " + PLUGIN_PATH + " --helper " + HELPER_PATH + " --core " +
                              FAKECORE_PATH + " --service " + SERVICE_PATH + " --key-file " +
                              KEY_PATH + " --driver " + DRIVER_PATH + " --bare " + BARE_PATH + " " +
                              options + " " + runs + " 2>&1";
  FILE* lab = ::popen(command.c_str(), "r");
  if (lab == nullptr) return false;
  char line[1024];
  int figures = 0;
  while (std::fgets(line, sizeof line, lab) != nullptr) {
    char run[128], key[128];
    double value = 0;
    if (std::sscanf(line, "BENCH %127s %127[^=]=%lf", run, key, &value) == 3) {
      out[std::string(run) + " " + key].push_back(value);
      ++figures;
    } else {
      *log += line;
    }
  }
  return ::pclose(lab) == 0 && figures > 0;
}

// The lab `reps` times; false (and the lab's output on standard error) when one run failed.
bool repeat(benchmark::State& state, const std::string& options, const std::string& runs,
            Figures& out) {
  for (int i = 0; i < envInt("KORVIX_LAB_REPS", 3); ++i) {
    std::string log;
    if (!runLab(options, runs, out, &log)) {
      std::fputs(log.c_str(), stderr);
      state.SkipWithError("the lab failed");
      return false;
    }
  }
  return true;
}

bool needsRoot(benchmark::State& state) {
  if (::geteuid() == 0) return false;
  std::printf("SKIP: the app lab needs root (network, mount and PID namespaces)\n");
  state.SkipWithError("needs root");
  for (auto _ : state) {
  }
  return true;
}

double med(const Figures& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? 0 : median(it->second);
}
std::string range(const Figures& f, const std::string& key) {
  auto it = f.find(key);
  if (it == f.end() || it->second.empty()) return "(none)";
  const auto [lo, hi] = std::minmax_element(it->second.begin(), it->second.end());
  char text[96];
  std::snprintf(text, sizeof text, "(%.1f .. %.1f, n=%zu)", *lo, *hi, it->second.size());
  return text;
}
const char* verdict(bool met) { return met ? "MET" : "NOT MET"; }

// The helper commands of one connect, from bench_helper_cycle (5 repetitions of 2 s), in ms.
double helperConnectMs() {
  const std::string command =
      std::string(HELPER_CYCLE_PATH) +
      " --benchmark_filter='BM_HelperConnectCommands/' --benchmark_repetitions=5"
      " --benchmark_report_aggregates_only=true --benchmark_color=false 2>/dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return 0;
  char line[512];
  double ms = 0;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    // Its reporter colours the console whatever it is told: the escapes go first.
    std::string l;
    for (const char* c = line; *c != '\0'; ++c) {
      if (*c == '\x1b') {
        while (*c != '\0' && *c != 'm') ++c;
        if (*c == '\0') break;
        continue;
      }
      l += *c;
    }
    if (l.find("BM_HelperConnectCommands") == std::string::npos ||
        l.find("_median") == std::string::npos)
      continue;
    const std::size_t at = l.find_first_of("0123456789", l.find("_median"));
    if (at != std::string::npos) ms = std::strtod(l.c_str() + at, nullptr);
  }
  ::pclose(p);
  return ms;
}

void BM_IdleAndConnect(benchmark::State& state) {
  if (needsRoot(state)) return;
  Figures f;
  for (auto _ : state) {
    if (!repeat(state, "", "bare idle", f)) return;
  }
  const double helper = helperConnectMs();
  const double bareCpu = med(f, "1:bare bare_cpu_pct"),
               connectedCpu = med(f, "2:idle connected_cpu_pct");
  const double bareRss = med(f, "1:bare rss_kib"), homeRss = med(f, "2:idle home_rss_kib");
  const double click = med(f, "2:idle click_connected_ms"), trip = med(f, "2:idle round_trip_ms");
  state.counters["connected_cpu_pct"] = connectedCpu;
  state.counters["idle_rss_ratio"] = homeRss / bareRss;
  state.counters["click_ratio"] = click / (helper + trip);
  std::printf("CPU idle, bare window: %.2f %% %s, %.1f frames/s\n", bareCpu,
              range(f, "1:bare bare_cpu_pct").c_str(), med(f, "1:bare bare_frames_per_s"));
  std::printf("CPU idle, home page not connected: %.2f %% %s, %.1f frames/s\n",
              med(f, "2:idle home_cpu_pct"), range(f, "2:idle home_cpu_pct").c_str(),
              med(f, "2:idle home_frames_per_s"));
  std::printf(
      "CPU idle, connected: %.2f %% of a core %s, %.1f frames/s; less the bare window "
      "%.2f points (goal <= 2 %%) %s\n",
      connectedCpu, range(f, "2:idle connected_cpu_pct").c_str(),
      med(f, "2:idle connected_frames_per_s"), connectedCpu - bareCpu,
      verdict(connectedCpu <= 2.0));
  std::printf(
      "idle RSS: home page %.1f MiB %s, bare window %.1f MiB %s; ratio %.2f (goal <= 2.5) %s\n",
      homeRss / 1024, range(f, "2:idle home_rss_kib").c_str(), bareRss / 1024,
      range(f, "1:bare rss_kib").c_str(), homeRss / bareRss, verdict(homeRss / bareRss <= 2.5));
  std::printf(
      "click -> connected: %.1f ms %s (the first click, with the helper's launch: %.1f ms); "
      "the helper's commands of a connect (status, prepare, prepare, start) %.1f ms + one "
      "service round trip %.1f ms %s = %.1f ms; ratio "
      "%.2f (goal <= 1.5) %s\n",
      click, range(f, "2:idle click_connected_ms").c_str(),
      med(f, "2:idle first_click_connected_ms"), helper, trip,
      range(f, "2:idle round_trip_ms").c_str(), helper + trip, click / (helper + trip),
      verdict(click / (helper + trip) <= 1.5));
}

void BM_RoutingPage(benchmark::State& state) {
  if (needsRoot(state)) return;
  std::map<int, Figures> f;
  for (auto _ : state) {
    for (int rules : {10, 1000, 10000}) {
      if (!repeat(state, "--rules " + std::to_string(rules), "signin rules", f[rules])) return;
    }
  }
  const double rss10 = med(f[10], "2:rules rss_kib");
  for (int rules : {10, 1000, 10000}) {
    const double open = med(f[rules], "2:rules open_ms"), rss = med(f[rules], "2:rules rss_kib");
    std::printf("routing page at %5d rules: open %.1f ms %s, RSS %.1f MiB, %.2fx that at 10\n",
                rules, open, range(f[rules], "2:rules open_ms").c_str(), rss / 1024, rss / rss10);
  }
  const double open = med(f[10000], "2:rules open_ms"),
               ratio = med(f[10000], "2:rules rss_kib") / rss10;
  state.counters["open_ms_10000"] = open;
  state.counters["rss_ratio"] = ratio;
  std::printf("goals: open <= 300 ms at 10,000 rules %s; RSS <= 1.2x that at 10 %s\n",
              verdict(open <= 300), verdict(ratio <= 1.2));
}

void BM_Start(benchmark::State& state) {
  if (needsRoot(state)) return;
  Figures f;
  const std::string rtt = "--rtt " + std::to_string(envInt("KORVIX_LAB_RTT_MS", 300));
  for (auto _ : state) {
    if (!repeat(state, rtt, "start:fresh start start:slow signin start start:slow", f)) return;
  }
  const char* const names[] = {"1:start:fresh", "2:start", "3:start:slow", "5:start",
                               "6:start:slow"};
  const char* const what[] = {"guest, first start, near", "guest, near", "guest, far",
                              "signed in, near", "signed in, far"};
  for (int i = 0; i < 5; ++i) {
    const std::string key = std::string(names[i]) + " interactive_ms";
    std::printf("start to the interactive home page, %-24s %.1f ms %s\n", what[i], med(f, key),
                range(f, key).c_str());
  }
  const double ratio = med(f, "6:start:slow interactive_ms") / med(f, "5:start interactive_ms");
  state.counters["signed_in_far_ratio"] = ratio;
  std::printf("signed in, far / near: %.2f (goal <= 1.15) %s\n", ratio, verdict(ratio <= 1.15));
}

void BM_Picker(benchmark::State& state) {
  if (needsRoot(state)) return;
  std::map<int, Figures> f;
  for (auto _ : state) {
    for (int nodes : {10, 1000, 10000}) {
      if (!repeat(state, "--nodes " + std::to_string(nodes), "picker", f[nodes])) return;
    }
  }
  double worst = 0;
  for (int nodes : {10, 1000, 10000}) {
    Figures& g = f[nodes];
    worst = std::max({worst, med(g, "1:picker loading_worst_gap_ms"),
                      med(g, "1:picker scrolling_worst_gap_ms")});
    std::printf(
        "picker at %5d nodes: %0.f rows, RSS %.1f MiB %s, %.3f ms per row %s, worst frame "
        "gap %.1f ms loading, %.1f ms scrolling\n",
        nodes, med(g, "1:picker rows"), med(g, "1:picker rss_kib") / 1024,
        range(g, "1:picker rss_kib").c_str(), med(g, "1:picker ms_per_row"),
        range(g, "1:picker ms_per_row").c_str(), med(g, "1:picker loading_worst_gap_ms"),
        med(g, "1:picker scrolling_worst_gap_ms"));
  }
  const double rss = med(f[10000], "1:picker rss_kib") / med(f[10], "1:picker rss_kib");
  const double row = med(f[10000], "1:picker ms_per_row") / med(f[1000], "1:picker ms_per_row");
  state.counters["rss_ratio"] = rss;
  state.counters["row_ratio"] = row;
  std::printf(
      "goals: RSS 10,000 / 10 = %.2f (<= 1.2) %s; time per row 10,000 / 1,000 = %.2f "
      "(<= 1.5) %s; worst frame gap %.1f ms (<= 50) %s\n",
      rss, verdict(rss <= 1.2), row, verdict(row <= 1.5), worst, verdict(worst <= 50));
}

void BM_Dialogs(benchmark::State& state) {
  if (needsRoot(state)) return;
  Figures f;
  for (auto _ : state) {
    if (!repeat(state, "", "dialogs:fresh", f)) return;
  }
  const double first = med(f, "1:dialogs:fresh after_first_rss_kib"),
               last = med(f, "1:dialogs:fresh after_last_rss_kib");
  std::vector<double> growth;
  const auto& a = f["1:dialogs:fresh after_first_rss_kib"];
  const auto& b = f["1:dialogs:fresh after_last_rss_kib"];
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    growth.push_back((b[i] - a[i]) / 1024);
  const double mib = median(growth);
  state.counters["growth_MiB"] = mib;
  std::printf(
      "dialogs, %.0f rounds of 14: RSS %.1f MiB after the first round, %.1f MiB after the last "
      "%s; growth %.2f MiB (median of %zu runs; goal < 5 MiB) %s; %.0f ms a round\n",
      med(f, "1:dialogs:fresh rounds"), first / 1024, last / 1024,
      range(f, "1:dialogs:fresh after_last_rss_kib").c_str(), mib, growth.size(), verdict(mib < 5),
      med(f, "1:dialogs:fresh ms_per_round"));
}

BENCHMARK(BM_IdleAndConnect)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_RoutingPage)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Start)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Picker)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Dialogs)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
