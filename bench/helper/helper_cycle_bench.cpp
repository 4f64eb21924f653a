// The live helper's cost against the core's own: one prepare + start + stop of a VLESS link
// through the running helper program (the core test double beside it, as its core), against
// spawning that core with the same configuration, waiting until its SOCKS inbound accepts and
// stopping it. Also the helper's peak resident memory while a core runs.
//
// The same configuration means its TUN inbound too: in the baseline the benchmark creates the
// adapter as a core of its own would (a TUN device under the inbound's name, its descriptor handed
// to the core), so the core brings the adapter up and adds its addresses and routes, removes them
// again on its clean stop, and the adapter goes when the last descriptor closes. The commands
// reach the helper through a stand-in host program that stays running (bench_helper_cycle_client),
// so that no process start of the caller's is timed.
//
// Root only: the benchmark steps into a network and mount namespace of its own, where /tmp and
// the machine-wide journal folder are fresh tmpfs mounts and the adapter lives and dies; nothing
// on the machine is touched. It prints the ratio of the two cycles and the helper's peak RSS.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/ratio_reporter.h"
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

// The running helper program, and the stand-in host program that talks to it.
struct Helper {
  std::unique_ptr<korvix::platform::ChildProcess> child;
  std::unique_ptr<korvix::platform::ChildProcess> client;

  // The client's output lines, handed from its reader thread to Send.
  struct Replies {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
    bool batch_done = false;
  };
  std::shared_ptr<Replies> replies = std::make_shared<Replies>();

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
    if (::access(Record().c_str(), F_OK) != 0) {
      child->DrainOutput(500ms);
      return "the helper wrote no endpoint record: " + *output;
    }
    ChildSpec host;
    host.program = Bin("Korvix");
    host.args = {Record()};
    host.environment = korvix::platform::CurrentEnvironment();
    host.on_line = [r = replies](std::string_view line, bool is_stderr) {
      std::lock_guard lock(r->mu);
      if (!is_stderr && line == ".") {
        r->batch_done = true;
        r->cv.notify_all();
      } else {
        r->lines.push_back((is_stderr ? "client: " : "") + std::string(line));
      }
    };
    auto host_launched = SystemProcessLauncher().Launch(host);
    if (!host_launched.ok()) return "launch client: " + host_launched.error().message();
    client = std::move(host_launched.value());
    return "";
  }

  // Sends the lines over one connection; the last reply line.
  std::string Send(const std::vector<std::string>& lines) {
    std::string batch;
    for (const std::string& l : lines) batch += l + "\n";
    batch += "\n";
    if (korvix::Error e = client->WriteStdin(batch, 5s); !e.ok()) return "client: " + e.message();
    std::unique_lock lock(replies->mu);
    if (!replies->cv.wait_for(lock, 60s, [&] { return replies->batch_done; })) {
      return "client: no answer";
    }
    std::string last = replies->lines.empty() ? "" : replies->lines.back();
    replies->lines.clear();
    replies->batch_done = false;
    return last;
  }

  void End() {
    if (client) {
      client->CloseStdin();
      client->Wait(5s);
    }
    if (child) {
      child->Terminate();
      child->Wait(5s);
    }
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
std::string g_tun_name;                             // its TUN inbound's adapter name
korvix::platform::EnvironmentList g_core_settings;  // the core settings it got, but the adapter's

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

// Prepare + start alone (the stop outside the timing): what a click on Connect waits for of the
// helper, the baseline of the app lab's click -> connected.
void BM_HelperPrepareStart(benchmark::State& state) {
  for (auto _ : state) {
    std::string reply = g_helper->Send({R"({"cmd":"prepare"})", kStartLine});
    state.PauseTiming();
    const bool started = reply.find(R"("ok":true)") != std::string::npos;
    std::string stopped = g_helper->Send({R"({"cmd":"stop","opId":"stop-bench"})"});
    state.ResumeTiming();
    if (!started || stopped != R"({"ok":true,"state":"Idle"})") {
      state.SkipWithError(("prepare + start: " + reply + " " + stopped).c_str());
      break;
    }
  }
}

// The helper's share of a click on Connect as the app's connection controller drives it, each
// command over a connection of its own as the plug-in sends it: the orphan check's "status", the
// prime's "prepare", then the start's "prepare" and "start" in the app's form (rule routing, the
// diagnostics asked for, a plain TCP link as the stand-in service hands out). The baseline of
// the app lab's click -> connected; the stop is outside the timing.
const std::string kAppStartLine =
    R"({"cmd":"start","opId":"ui-bench","shareUrl":"vless://0f8e2a4c-1b3d-4e5f-8a9b-)"
    R"(0c1d2e3f4a5b@127.0.0.1:18443?encryption=none&security=none&type=tcp#node",)"
    R"("tunFd":null,"diagnosticLogs":true})";

void BM_HelperConnectCommands(benchmark::State& state) {
  for (auto _ : state) {
    std::string reply;
    for (const std::string& line :
         {std::string(R"({"cmd":"status"})"), std::string(R"({"cmd":"prepare"})"),
          std::string(R"({"cmd":"prepare"})"), kAppStartLine}) {
      reply = g_helper->Send({line});
    }
    state.PauseTiming();
    const bool started = reply.find(R"("ok":true)") != std::string::npos;
    std::string stopped = g_helper->Send({R"({"cmd":"stop","opId":"stop-bench"})"});
    state.ResumeTiming();
    if (!started || stopped != R"({"ok":true,"state":"Idle"})") {
      state.SkipWithError(("connect commands: " + reply + " " + stopped).c_str());
      break;
    }
  }
}

// The adapter a core creates for its TUN inbound: a TUN device of that name, removed when its
// last descriptor closes. -1 on failure.
int CreateTun(const std::string& name) {
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, name.data(), std::min(name.size(), sizeof(ifr.ifr_name) - 1));
  if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void BM_CoreSpawnReadyStop(benchmark::State& state) {
  for (auto _ : state) {
    const int tun = CreateTun(g_tun_name);
    if (tun < 0) {
      state.SkipWithError("cannot create the TUN adapter");
      break;
    }
    ChildSpec spec;
    spec.program = Bin("xray");
    spec.args = {"run", "-config", "stdin:"};
    spec.environment = korvix::platform::CurrentEnvironment();
    spec.environment.insert(spec.environment.end(), g_core_settings.begin(), g_core_settings.end());
    spec.environment.emplace_back("xray.tun.fd", std::to_string(tun));
    spec.environment.emplace_back("XRAY_TUN_FD", std::to_string(tun));
    spec.inherit_fds = {tun};
    // The core says when it took the adapter and when a step of its network side failed: a
    // baseline without that work would not be the one defined.
    auto attached = std::make_shared<std::atomic<bool>>(false);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    spec.on_line = [attached, failed](std::string_view line, bool) {
      if (line.find("tun descriptor") != std::string_view::npos &&
          line.find("attached") != std::string_view::npos)
        *attached = true;
      if (line.find("network step failed") != std::string_view::npos) *failed = true;
    };
    auto child = SystemProcessLauncher().Launch(spec);
    if (!child.ok()) {
      ::close(tun);
      state.SkipWithError(child.error().message().c_str());
      break;
    }
    (void)(*child)->WriteStdin(g_config, 5s);
    (*child)->CloseStdin();
    // Asked often, so that the baseline sees the core ready as soon as it is.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!korvix::platform::LoopbackAccepts(g_socks_port, 200ms)) {
      if (std::chrono::steady_clock::now() > deadline || !(*child)->Alive()) break;
      std::this_thread::sleep_for(250us);
    }
    (*child)->Terminate();
    (*child)->Wait(5s);
    (*child)->DrainOutput(500ms);
    ::close(tun);  // the adapter goes with it
    if (!*attached || *failed) {
      state.SkipWithError("the core did not set up and remove its adapter's network");
      break;
    }
  }
}

// The configuration the helper's core got: asked of the core double through its record knob.
std::string CaptureConfig() {
  std::string path = std::string(kTree) + "/core-record.jsonl";
  ::setenv("FAKECORE_RECORD", path.c_str(), 1);
  Helper recorder;
  if (!recorder.Start().empty()) return "";
  recorder.Send({R"({"cmd":"prepare"})", kStartLine, R"({"cmd":"stop","opId":"stop-bench"})"});
  recorder.End();
  ::unsetenv("FAKECORE_RECORD");
  std::ifstream in(path);
  std::string line, run_line;
  while (std::getline(in, line)) {
    if (line.find(R"("mode":"run")") != std::string::npos) run_line = line;
  }
  ::unlink(path.c_str());
  auto record = korvix::json::Parse(run_line);
  if (!record.ok() || !record->is_object() || !record->contains("config")) return "";
  // The core settings the helper handed over, but the adapter's: the baseline's core gets its own
  // adapter's descriptor and, started on its own, removes what it added when it stops.
  if (record->contains("env") && (*record)["env"].is_object()) {
    for (const auto& [name, value] : (*record)["env"].items()) {
      const bool core_setting = name.rfind("xray.", 0) == 0 || name.rfind("XRAY_", 0) == 0;
      const bool adapter =
          name.find("tun") != std::string::npos || name.find("TUN") != std::string::npos;
      if (core_setting && !adapter && value.is_string()) {
        g_core_settings.emplace_back(name, value.get<std::string>());
      }
    }
  }
  std::string config = (*record)["config"].get<std::string>();
  auto parsed = korvix::json::Parse(config);
  if (parsed.ok() && parsed->contains("inbounds")) {
    for (const auto& in : (*parsed)["inbounds"]) {
      if (in.value("protocol", "") == "socks" && in.contains("port") && in["port"].is_number()) {
        g_socks_port = static_cast<uint16_t>(in["port"].get<double>());
      }
      if (in.value("protocol", "") == "tun" && in.contains("settings") &&
          in["settings"].is_object()) {
        g_tun_name = in["settings"].value("name", std::string());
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
  if (g_config.empty() || g_socks_port == 0 || g_tun_name.empty()) {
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
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_HelperPrepareStart", BM_HelperPrepareStart)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_HelperConnectCommands", BM_HelperConnectCommands)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_CoreSpawnReadyStop", BM_CoreSpawnReadyStop)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  korvix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  // Peak memory of the helper with a core running.
  std::string running = helper.Send({R"({"cmd":"prepare"})", kStartLine});
  auto [hwm, rss] = helper.Memory();
  helper.Send({R"({"cmd":"stop","opId":"stop-bench"})"});
  const double cycle = reporter.time("BM_HelperPrepareStartStop");
  const double spawn = reporter.time("BM_CoreSpawnReadyStop");
  if (cycle > 0 && spawn > 0) {
    std::printf("ratio helper cycle / core spawn-ready-stop: %.2fx (goal <= 1.25x)\n",
                cycle / spawn);
  }
  std::printf("helper with a core running (%s): peak RSS %.2f MiB, RSS %.2f MiB (goal <= 8 MiB)\n",
              running.c_str(), hwm / 1024.0, rss / 1024.0);
  helper.End();
  benchmark::Shutdown();
  return 0;
}
