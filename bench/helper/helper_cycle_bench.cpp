// The live helper's cost against the core's own: one prepare + start + stop of a VLESS link
// through the running helper program (the core test double beside it, as its core), against
// spawning that core with the same configuration, waiting until its SOCKS inbound accepts and
// stopping it. Also the helper's peak resident memory while a core runs.
//
// Root only: the benchmark steps into a network and mount namespace of its own, where /tmp and
// the machine-wide journal folder are fresh tmpfs mounts and the adapter lives and dies; nothing
// on the machine is touched. It prints the ratio of the two cycles and the helper's peak RSS.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "korvix/platform/child_process.h"
#include "korvix/platform/loopback_tcp.h"
#include "support/json/json.h"

namespace {

using namespace std::chrono_literals;
using korvix::platform::ChildSpec;
using korvix::platform::SystemProcessLauncher;

constexpr char kTree[] = "/tmp/korvix-bench";
constexpr char kShare[] =
    "vless://0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b@203.0.113.10:443?encryption=none&security=tls"
    "&sni=example.com&type=ws&path=%2Fws#node";

std::string Bin(const char* name) { return std::string(kTree) + "/bin/" + name; }
std::string Record() { return std::string(kTree) + "/appdata/korvix-xrayengine/engine.port"; }

bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The lab: own namespaces, private /tmp and journal folder, the install tree the helper's peer
// and core checks accept (root-owned, writable by nobody else).
std::string SetUpLab() {
  if (::geteuid() != 0) return "needs root (network and mount namespaces, a TUN adapter)";
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "unshare failed";
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "mount private";
  // The programs lie in the build tree; copy them before /tmp is covered.
  std::map<std::string, std::string> programs = {
      {"korvix-divorovovu", HELPER_PATH}, {"xray", FAKECORE_PATH}, {"Korvix", CLIENT_PATH}};
  std::map<std::string, std::string> images;
  for (const auto& [name, path] : programs) images[name] = Slurp(path);
  if (::mount("korvix-bench-tmp", "/tmp", "tmpfs", 0, "mode=1777") != 0) return "mount /tmp";
  if (::access("/var/lib/korvix", F_OK) == 0) {
    if (::mount("korvix-bench-var", "/var/lib/korvix", "tmpfs", 0, "mode=0755") != 0)
      return "mount journal folder";
  } else {
    if (::mount("korvix-bench-var", "/var/lib", "tmpfs", 0, "mode=0755") != 0) return "mount";
    ::mkdir("/var/lib/korvix", 0755);
  }
  for (const char* run : {"/run", "/var/run"}) {
    struct stat st {};
    if (::lstat(run, &st) == 0 && S_ISDIR(st.st_mode)) {
      (void)::mount("korvix-bench-run", run, "tmpfs", 0, "mode=0755");
    }
  }
  std::string tree = kTree;
  if (!Sh("install -d -m 0755 " + tree + " " + tree + "/bin " + tree +
          "/bin/data/app_assets/assets/xray && install -d -m 0700 " + tree + "/appdata"))
    return "install tree";
  for (const auto& [name, image] : images) {
    std::ofstream out(Bin(name.c_str()), std::ios::binary);
    out << image;
    out.close();
    ::chmod(Bin(name.c_str()).c_str(), 0755);
  }
  std::ofstream(tree + "/bin/data/app_assets/assets/xray/geosite.dat") << "bench geosite\n";
  std::ofstream(tree + "/bin/data/app_assets/assets/xray/geoip.dat") << "bench geoip\n";
  if (!Sh("ip link set lo up && ip link add up0 type veth peer name up1 && "
          "ip addr add 10.233.0.2/24 dev up0 && ip link set up1 up && ip link set up0 up && "
          "ip route add default via 10.233.0.1 dev up0"))
    return "uplink";
  ::setenv("APPDATA", (tree + "/appdata").c_str(), 1);
  ::unsetenv("XPC_SERVICE_NAME");
  ::unsetenv("PKEXEC_UID");
  return "";
}

// The running helper program.
struct Helper {
  std::unique_ptr<korvix::platform::ChildProcess> child;

  std::string Start() {
    ::unlink(Record().c_str());
    ChildSpec spec;
    spec.program = Bin("korvix-divorovovu");
    spec.args = {"serve"};
    spec.environment = korvix::platform::CurrentEnvironment();
    auto output = std::make_shared<std::string>();
    spec.on_line = [output](std::string_view line, bool) { *output += std::string(line) + "\n"; };
    auto launched = SystemProcessLauncher().Launch(spec);
    if (!launched.ok()) return launched.error().message();
    child = std::move(launched.value());
    // Standard input stays open: its end is the helper's console-close event.
    for (int i = 0; i < 400 && ::access(Record().c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    if (::access(Record().c_str(), F_OK) == 0) return "";
    child->DrainOutput(500ms);
    return "the helper wrote no endpoint record: " + *output;
  }

  // Sends the lines through the stand-in host program; the last reply line.
  std::string Send(const std::vector<std::string>& lines) {
    ChildSpec spec;
    spec.program = Bin("Korvix");
    spec.args = {Record()};
    spec.args.insert(spec.args.end(), lines.begin(), lines.end());
    spec.environment = korvix::platform::CurrentEnvironment();
    auto last = std::make_shared<std::string>();
    spec.on_line = [last](std::string_view line, bool is_stderr) {
      *last = (is_stderr ? "client: " : "") + std::string(line);
    };
    auto client = SystemProcessLauncher().Launch(spec);
    if (!client.ok()) return "launch: " + client.error().message();
    (*client)->CloseStdin();
    (*client)->Wait(60s);
    (*client)->DrainOutput(1s);
    return *last;
  }

  // The helper's peak and current resident memory, in KiB.
  std::pair<long, long> Memory() const {
    std::ifstream in("/proc/" + std::to_string(child->Pid()) + "/status");
    long hwm = -1, rss = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
      if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    }
    return {hwm, rss};
  }
};

Helper* g_helper = nullptr;
std::string g_config;  // the configuration the helper gave its core, for the baseline
uint16_t g_socks_port = 0;

const std::string kStartLine = std::string(R"({"cmd":"start","opId":"ui-bench","shareUrl":")") +
                               kShare + R"(","routingMode":"global"})";

void BM_HelperPrepareStartStop(benchmark::State& state) {
  for (auto _ : state) {
    std::string reply = g_helper->Send(
        {R"({"cmd":"prepare"})", kStartLine, R"({"cmd":"stop","opId":"stop-bench"})"});
    if (reply != R"({"ok":true,"state":"Idle"})") {
      state.SkipWithError(("cycle: " + reply).c_str());
      break;
    }
  }
}

void BM_CoreSpawnReadyStop(benchmark::State& state) {
  for (auto _ : state) {
    ChildSpec spec;
    spec.program = Bin("xray");
    spec.args = {"run", "-config", "stdin:"};
    spec.environment = korvix::platform::CurrentEnvironment();
    spec.on_line = [](std::string_view, bool) {};
    auto child = SystemProcessLauncher().Launch(spec);
    if (!child.ok()) {
      state.SkipWithError(child.error().message().c_str());
      break;
    }
    (void)(*child)->WriteStdin(g_config, 5s);
    (*child)->CloseStdin();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto pause = 500us;
    while (!korvix::platform::LoopbackAccepts(g_socks_port, 200ms)) {
      if (std::chrono::steady_clock::now() > deadline || !(*child)->Alive()) break;
      std::this_thread::sleep_for(pause);
      pause = std::min<std::chrono::microseconds>(pause * 2, 20ms);
    }
    (*child)->Terminate();
    (*child)->Wait(5s);
    (*child)->DrainOutput(500ms);
  }
}

// Keeps each benchmark's time per iteration for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
        times[r.run_name.function_name] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// The configuration the helper's core got: asked of the core double through its record knob.
std::string CaptureConfig() {
  std::string path = std::string(kTree) + "/core-record.jsonl";
  ::setenv("FAKECORE_RECORD", path.c_str(), 1);
  Helper recorder;
  if (!recorder.Start().empty()) return "";
  recorder.Send({R"({"cmd":"prepare"})", kStartLine, R"({"cmd":"stop","opId":"stop-bench"})"});
  recorder.child->Terminate();
  recorder.child->Wait(5s);
  ::unsetenv("FAKECORE_RECORD");
  std::ifstream in(path);
  std::string line, run_line;
  while (std::getline(in, line)) {
    if (line.find(R"("mode":"run")") != std::string::npos) run_line = line;
  }
  ::unlink(path.c_str());
  auto record = korvix::json::Parse(run_line);
  if (!record.ok() || !record->is_object() || !record->contains("config")) return "";
  // Without the adapter's descriptor the double opens no TUN; the rest is the same.
  std::string config = (*record)["config"].get<std::string>();
  auto parsed = korvix::json::Parse(config);
  if (parsed.ok() && parsed->contains("inbounds")) {
    for (const auto& in : (*parsed)["inbounds"]) {
      if (in.value("protocol", "") == "socks" && in.contains("port") && in["port"].is_number()) {
        g_socks_port = static_cast<uint16_t>(in["port"].get<double>());
      }
    }
  }
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (std::string why = SetUpLab(); !why.empty()) {
    std::printf("SKIP: %s\n", why.c_str());
    return 0;
  }
  // A first helper run shows the configuration its core gets; then the measured helper starts.
  g_config = CaptureConfig();
  if (g_config.empty() || g_socks_port == 0) {
    std::printf("could not capture the core's configuration\n");
    return 1;
  }
  Helper helper;
  if (std::string why = helper.Start(); !why.empty()) {
    std::printf("helper: %s\n", why.c_str());
    return 1;
  }
  g_helper = &helper;
  benchmark::RegisterBenchmark("BM_HelperPrepareStartStop", BM_HelperPrepareStartStop)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_CoreSpawnReadyStop", BM_CoreSpawnReadyStop)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Peak memory of the helper with a core running.
  std::string running = helper.Send({R"({"cmd":"prepare"})", kStartLine});
  auto [hwm, rss] = helper.Memory();
  helper.Send({R"({"cmd":"stop","opId":"stop-bench"})"});
  auto h = reporter.times.find("BM_HelperPrepareStartStop");
  auto b = reporter.times.find("BM_CoreSpawnReadyStop");
  if (h != reporter.times.end() && b != reporter.times.end() && b->second > 0) {
    std::printf("ratio helper cycle / core spawn-ready-stop: %.2fx (goal <= 1.25x)\n",
                h->second / b->second);
  }
  std::printf("helper with a core running (%s): peak RSS %.2f MiB, RSS %.2f MiB (goal <= 8 MiB)\n",
              running.c_str(), hwm / 1024.0, rss / 1024.0);
  helper.child->Terminate();
  helper.child->Wait(5s);
  benchmark::Shutdown();
  return 0;
}
