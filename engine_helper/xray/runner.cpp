#include "engine_helper/xray/runner.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "engine_helper/xray/core_record.h"
#include "korvix/platform/executable_path.h"
#include "korvix/platform/loopback_tcp.h"
#include "korvix/platform/tcp_owner_table.h"
#include "support/json/json.h"
#include "support/text/text.h"

namespace korvix::xray {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kKnownSettings[] = {kAssetLocationSetting, kKeepAdapterSetting,
                                               kTunFdSetting};

// The last line the core printed, for the error of a failed run.
struct OutputTail {
  std::mutex mu;
  std::string last;
  void Note(std::string_view line) {
    auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return;
    std::lock_guard lock(mu);
    last.assign(line.substr(first));
  }
  std::string Last() {
    std::lock_guard lock(mu);
    return last;
  }
};

std::function<void(std::string_view, bool)> LineSink(diagnostics::Ring* ring,
                                                     std::shared_ptr<OutputTail> tail) {
  return [ring, tail](std::string_view line, bool) {
    tail->Note(line);
    if (ring) ring->Write("xray", line);
  };
}

// The port of the configuration's SOCKS inbound that listens on loopback, or 0.
uint16_t SocksPort(std::string_view config) {
  auto parsed = json::Parse(config);
  if (!parsed.ok() || !parsed->is_object()) return 0;
  const json::Tree& root = *parsed;
  auto inbounds = root.find("inbounds");
  if (inbounds == root.end() || !inbounds->is_array()) return 0;
  for (const auto& in : *inbounds) {
    if (!in.is_object()) continue;
    auto protocol = in.find("protocol");
    if (protocol == in.end() || !protocol->is_string() || *protocol != "socks") continue;
    auto listen = in.find("listen");
    if (listen != in.end() && listen->is_string()) {
      const std::string& l = listen->get_ref<const std::string&>();
      if (!l.empty() && l != "127.0.0.1" && l != "0.0.0.0" && l != "localhost") continue;
    }
    auto port = in.find("port");
    if (port == in.end()) continue;
    double p = 0;
    if (port->is_number()) {
      // Go's generic decoding makes every number a float64; only whole ones name a port.
      p = port->get<double>();
      if (p != static_cast<double>(static_cast<long long>(p))) continue;
    } else if (port->is_string()) {
      const std::string& s = port->get_ref<const std::string&>();
      if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
        continue;
      p = static_cast<double>(std::stoll(s));
    }
    if (p > 0 && p <= 65535) return static_cast<uint16_t>(p);
  }
  return 0;
}

// The owners of LISTEN rows for 127.0.0.1:port or 0.0.0.0:port in the system's TCP table.
std::vector<uint32_t> SystemPortListeners(uint16_t port) {
  std::vector<uint32_t> owners;
  auto rows = platform::SystemTcpOwnerTable().ListenersOnPort(port);
  if (!rows.ok()) return owners;
  for (const platform::TcpOwnerRow& r : *rows) {
    const platform::IpAddress& a = r.local.address;
    if (a == platform::IpAddress::V4(127, 0, 0, 1) || a == platform::IpAddress::V4(0, 0, 0, 0)) {
      owners.push_back(r.pid);
    }
  }
  return owners;
}

Result<std::string> ResolveCorePath(const RunnerOptions& options) {
  if (!options.core_path.empty()) return options.core_path;
  auto self = platform::OwnExecutablePath(/*resolve_links=*/true);
  if (!self.ok()) return Error::Wrap("locate core program", self.error());
  const std::string& path = self.value();
  auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return Error::New("locate core program: no folder in own path");
  return path.substr(0, slash + 1) + std::string(CoreProgramName());
}

platform::EnvironmentList ChildEnvironment(const RunnerOptions& options,
                                           const platform::EnvironmentList& core_settings) {
  platform::EnvironmentList env =
      options.base_environment ? options.base_environment() : platform::CurrentEnvironment();
  // The helper's own values of the core's settings never reach the core: only the engine's.
  std::erase_if(env, [](const auto& entry) {
    for (std::string_view s : kKnownSettings) {
      if (text::EqualFoldAscii(entry.first, s) ||
          text::EqualFoldAscii(entry.first, EnvironmentName(s))) {
        return true;
      }
    }
    return false;
  });
  env.insert(env.end(), core_settings.begin(), core_settings.end());
  return env;
}

platform::ProcessLauncher& LauncherOf(const RunnerOptions& options) {
  return options.launcher ? *options.launcher : platform::SystemProcessLauncher();
}

Result<std::unique_ptr<platform::ChildProcess>> Launch(const RunnerOptions& options,
                                                       const platform::EnvironmentList& settings,
                                                       std::vector<std::string> args,
                                                       diagnostics::Ring* ring,
                                                       std::shared_ptr<OutputTail> tail) {
  auto path = ResolveCorePath(options);
  if (!path.ok()) return path.error();
  if (options.check_core_file) {
    if (Error e = platform::CheckProgramFileTrusted(path.value()); !e.ok()) {
      return Error::Wrap("core program refused", e);
    }
  }
  platform::ChildSpec spec;
  spec.program = path.value();
  spec.args = std::move(args);
  spec.environment = ChildEnvironment(options, settings);
  // The descriptor named by the settings is the one the child keeps.
  for (const auto& [name, value] : settings) {
    if (name != kTunFdSetting || value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    spec.inherit_fds.push_back(std::stoi(value));
  }
  spec.on_line = LineSink(ring, std::move(tail));
  auto child = LauncherOf(options).Launch(spec);
  if (!child.ok()) return Error::Wrap("start core", child.error());
  return std::move(child.value());
}

// The error of a core run that failed: the core's last line, made safe to show, else `fallback`.
Error CoreFailure(diagnostics::Ring* ring, OutputTail& tail, std::string fallback) {
  std::string last = tail.Last();
  if (ring == nullptr || last.empty()) return Error::New(std::move(fallback));
  return Error::New(ring->Sanitize(last));
}

void EndChild(platform::ChildProcess& child) {
  child.Kill();
  child.Wait(5s);
  child.DrainOutput(500ms);
}

std::string Ms(std::chrono::milliseconds d) { return std::to_string(d.count()) + " ms"; }

}  // namespace

std::string EnvironmentName(std::string_view dotted) {
  std::string out(dotted);
  for (char& c : out) {
    if (c == '.')
      c = '_';
    else if (c >= 'a' && c <= 'z')
      c = char(c - 'a' + 'A');
  }
  return out;
}

std::string_view CoreProgramName() { return KORVIX_CORE_PROGRAM; }

std::vector<std::string> RunArguments() { return {"run", "-config", "stdin:"}; }
std::vector<std::string> TestArguments() { return {"run", "-test", "-config", "stdin:"}; }

Error RunCoreTest(const RunnerOptions& options, const platform::EnvironmentList& core_settings,
                  std::string_view config, diagnostics::Ring* ring) {
  auto tail = std::make_shared<OutputTail>();
  auto started = Clock::now();
  auto launched = Launch(options, core_settings, TestArguments(), ring, tail);
  if (!launched.ok()) return launched.error();
  auto& child = *launched.value();
  Error write = child.WriteStdin(config, options.test_timeout);
  child.CloseStdin();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(options.test_timeout -
                                                                    (Clock::now() - started));
  std::optional<int> code = child.Wait(std::max(left, 0ms));
  if (!code) {
    EndChild(child);
    return Error::New("core test timed out after " + Ms(options.test_timeout), ErrorKind::kTimeout);
  }
  child.DrainOutput(500ms);
  if (*code == 0 && write.ok()) return {};
  return CoreFailure(ring, *tail, "core test exited with code " + std::to_string(*code));
}

// A watcher ends when the runner retires its instance; until then it waits for the child's exit.
struct Runner::Watch {
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  bool reporting = false;  // past the point of no return: the exit is being reported
};

// The exit handler, held while it runs so that replacing it waits for a call in progress.
struct Runner::HandlerSlot {
  std::mutex mu;
  std::function<void(Error)> handler;
};

Runner::Runner(RunnerOptions options)
    : options_(std::move(options)), handler_(std::make_shared<HandlerSlot>()) {}

Runner::~Runner() {
  SetExitHandler({});
  StopXray();
  std::lock_guard lock(mu_);
  RetireWatcherLocked();
}

void Runner::SetExitHandler(std::function<void(Error)> handler) {
  std::lock_guard lock(handler_->mu);
  handler_->handler = std::move(handler);
}

// The watcher holds no lock of the runner's while it waits or reports. A report takes the
// engine's lock, which the caller retiring the watcher may hold, so a reporting watcher is let go
// rather than waited for; it holds nothing of the runner's but shared state by then.
void Runner::WatchLocked() {
  RetireWatcherLocked();
  watch_ = std::make_shared<Watch>();
  watcher_ =
      std::thread([child = instance_, watch = watch_, slot = handler_, ring = &ring()]() mutable {
        constexpr auto kSlice = std::chrono::milliseconds(250);
        while (true) {
          auto slice_end = Clock::now() + kSlice;
          std::optional<int> code = child->Wait(kSlice);
          if (code) {
            child->DrainOutput(500ms);
            std::string text = "core exited with code " + std::to_string(*code);
            {
              std::lock_guard lock(watch->mu);
              if (watch->ended) return;
              watch->reporting = true;
              // Written while the runner can still see that the report is under way, so that it
              // neither misses nor repeats the line.
              ring->Write("xray", text);
            }
            child.reset();
            std::lock_guard lock(slot->mu);
            if (slot->handler) slot->handler(Error::New(text));
            return;
          }
          // A child whose Wait returns early (a scripted one) is not polled in a tight loop.
          std::unique_lock lock(watch->mu);
          if (watch->cv.wait_until(lock, slice_end, [&] { return watch->ended; })) return;
        }
      });
}

bool Runner::RetireWatcherLocked() {
  if (!watch_) return false;
  bool reporting;
  {
    std::lock_guard lock(watch_->mu);
    watch_->ended = true;
    reporting = watch_->reporting;
    watch_->cv.notify_all();
  }
  if (watcher_.joinable()) {
    if (reporting) {
      watcher_.detach();
    } else {
      watcher_.join();
    }
  }
  watch_.reset();
  return reporting;
}

void Runner::EndWatchLocked() {
  if (!watch_) return;
  std::lock_guard lock(watch_->mu);
  watch_->ended = true;
  watch_->cv.notify_all();
}

diagnostics::Ring& Runner::ring() const {
  return options_.ring ? *options_.ring : diagnostics::Default();
}

Result<std::string> Runner::CorePath() const { return ResolveCorePath(options_); }

void Runner::SetSetting(std::string_view dotted_name, std::string value) {
  std::lock_guard lock(settings_mu_);
  settings_[std::string(dotted_name)] = std::move(value);
}

void Runner::ClearSetting(std::string_view dotted_name) {
  std::lock_guard lock(settings_mu_);
  auto it = settings_.find(dotted_name);
  if (it != settings_.end()) settings_.erase(it);
}

std::optional<std::string> Runner::Setting(std::string_view dotted_name) const {
  std::lock_guard lock(settings_mu_);
  auto it = settings_.find(dotted_name);
  if (it == settings_.end()) return std::nullopt;
  return it->second;
}

void Runner::SetKeepAdapter(bool on) {
  if (on) {
    SetSetting(kKeepAdapterSetting, "1");
  } else {
    ClearSetting(kKeepAdapterSetting);
  }
}

void Runner::SetAssetLocation(std::string dir) {
  SetSetting(kAssetLocationSetting, std::move(dir));
}

void Runner::SetTunDescriptor(std::string fd_decimal) {
  if (fd_decimal.empty()) {
    ClearSetting(kTunFdSetting);
  } else {
    SetSetting(kTunFdSetting, std::move(fd_decimal));
  }
}

void Runner::SetCoreRecordFolder(std::string dir) {
  std::lock_guard lock(settings_mu_);
  core_record_dir_ = std::move(dir);
}

std::string Runner::CoreRecordFolder() const {
  std::lock_guard lock(settings_mu_);
  return core_record_dir_;
}

platform::EnvironmentList Runner::CoreSettingsEnvironment() const {
  std::lock_guard lock(settings_mu_);
  platform::EnvironmentList env;
  for (const auto& [name, value] : settings_) {
    env.emplace_back(name, value);
    env.emplace_back(EnvironmentName(name), value);
  }
  return env;
}

Error Runner::RunXray(std::string_view config) {
  std::lock_guard lock(mu_);
  if (instance_ && instance_->Alive()) return Error::New("core instance already running");
  instance_.reset();

  auto tail = std::make_shared<OutputTail>();
  auto started = Clock::now();
  auto launched = Launch(options_, CoreSettingsEnvironment(), RunArguments(), &ring(), tail);
  if (!launched.ok()) return launched.error();
  std::unique_ptr<platform::ChildProcess> child = std::move(launched.value());
  // The core is on record from its first moment until it has been stopped, or has failed to
  // start: a helper that ends in between leaves the next one the process to end.
  const std::string record_dir = CoreRecordFolder();
  if (!record_dir.empty()) {
    Result<std::string> program = CorePath();
    (void)WriteCoreRecord(SystemCoreRecordDeps(), record_dir, child->Pid(),
                          program.ok() ? *program : std::string());
  }
  struct Unrecord {
    const std::string& dir;
    bool keep = false;
    ~Unrecord() {
      if (!keep) RemoveCoreRecord(SystemCoreRecordDeps(), dir);
    }
  } unrecord{record_dir};

  Error write = child->WriteStdin(config, options_.start_budget);
  child->CloseStdin();
  const uint16_t port = SocksPort(config);
  // Without a SOCKS inbound to ask, a core that stays up this long has taken its configuration.
  const auto settle = std::min(options_.start_budget, std::chrono::milliseconds(300));
  auto accepts = options_.port_accepts ? options_.port_accepts : platform::LoopbackAccepts;
  auto listeners = options_.port_listeners;
  const bool system_table = !listeners && !options_.port_accepts;
  if (system_table) listeners = SystemPortListeners;
  const auto deadline = started + options_.start_budget;
  // A refused loopback connect costs some microseconds: asking every millisecond sees the core
  // ready within a millisecond of its listening, at no cost worth counting.
  constexpr std::chrono::microseconds kFirstPause{250};
  constexpr std::chrono::microseconds kMaxPause{1000};
  std::chrono::microseconds pause = kFirstPause;
  while (true) {
    if (!child->Alive()) {
      std::optional<int> code = child->Wait(0ms);
      child->DrainOutput(500ms);
      return CoreFailure(&ring(), *tail,
                         "core exited with code " + std::to_string(code.value_or(-1)));
    }
    if (!write.ok()) {
      EndChild(*child);
      return Error::Wrap("send configuration to core", write);
    }
    auto now = Clock::now();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    if (port != 0) {
      if (accepts(port, std::clamp(left, 1ms, 200ms)) && child->Alive()) {
        const uint32_t self = static_cast<uint32_t>(child->Pid());
        // A listener the core holds itself settles it at the cost of the core's own descriptors;
        // only otherwise is every process asked who holds the port's listeners.
        if (system_table) {
          auto held = platform::SystemTcpOwnerTable().ListenerHeldBy(
              {{platform::IpAddress::V4(127, 0, 0, 1), port},
               {platform::IpAddress::V4(0, 0, 0, 0), port}},
              self);
          if (held.ok() && *held) break;
        }
        // Only a listener of another process that is known to be one refuses the start; an
        // owner the table cannot name (or a table that cannot be read) counts as the core's.
        std::vector<uint32_t> owners = listeners ? listeners(port) : std::vector<uint32_t>{};
        bool foreign =
            !owners.empty() && std::none_of(owners.begin(), owners.end(),
                                            [&](uint32_t pid) { return pid == self || pid == 0; });
        if (!foreign) break;
        EndChild(*child);
        return Error::New("SOCKS port " + std::to_string(port) + " is in use by another program");
      }
    } else if (now - started >= settle) {
      break;
    }
    if (Clock::now() >= deadline) {
      EndChild(*child);
      return Error::New("core not ready within " + Ms(options_.start_budget), ErrorKind::kTimeout);
    }
    // A core listens within milliseconds of its start (after its adapter's set-up): ask again
    // soon, so that readiness is seen without a fixed wait and without a tight loop.
    std::this_thread::sleep_for(std::min(
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()), pause));
    pause = std::min<std::chrono::microseconds>(pause * 2, kMaxPause);
  }
  instance_ = std::move(child);
  WatchLocked();
  unrecord.keep = true;
  return {};
}

Error Runner::StopXray() {
  std::lock_guard lock(mu_);
  if (!instance_) return {};
  // Asked to stop: not an exit by itself, whatever the watcher sees from here on.
  EndWatchLocked();
  std::shared_ptr<platform::ChildProcess> child = std::move(instance_);
  Error result;
  if (child->Alive()) {
    child->Terminate();
    if (!child->Wait(options_.stop_grace)) {
      child->Kill();
      if (!child->Wait(5s)) result = Error::New("core did not exit");
    }
  }
  child->DrainOutput(500ms);
  RetireWatcherLocked();
  if (result.ok()) RemoveCoreRecord(SystemCoreRecordDeps(), CoreRecordFolder());
  return result;
}

Error Runner::TestXray(std::string_view config) {
  std::lock_guard lock(mu_);
  if (instance_ && instance_->Alive())
    return Error::New("core test refused while an instance runs");
  instance_.reset();
  return RunCoreTest(options_, CoreSettingsEnvironment(), config, &ring());
}

bool Runner::GetXrayState() {
  std::lock_guard lock(mu_);
  if (!instance_) return false;
  if (instance_->Alive()) return true;
  std::optional<int> code = instance_->Wait(0ms);
  instance_->DrainOutput(500ms);
  // A watcher already reporting the exit writes the line itself.
  if (!RetireWatcherLocked()) {
    ring().Write("xray", "core exited with code " + std::to_string(code.value_or(-1)));
  }
  instance_.reset();
  return false;
}

int Runner::CorePid() {
  std::lock_guard lock(mu_);
  return instance_ && instance_->Alive() ? instance_->Pid() : 0;
}

Runner& Default() {
  static Runner* runner = new Runner();
  return *runner;
}

Error RunXray(std::string_view config) { return Default().RunXray(config); }
Error StopXray() { return Default().StopXray(); }
Error TestXray(std::string_view config) { return Default().TestXray(config); }
bool GetXrayState() { return Default().GetXrayState(); }

}  // namespace korvix::xray
