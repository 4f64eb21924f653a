// The runner with real child processes: the test double of the core in its place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio.hpp>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine_helper/xray/runner.h"
#include "korvix/platform/child_process.h"
#include "korvix/platform/loopback_tcp.h"
#include "korvix/platform/process_table.h"
#include "support/json/json.h"

namespace korvix::xray {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Whether a stop first asks the core to end (Linux: SIGTERM); Windows ends it at once. Both
// flags are set by the build for the platform it targets.
constexpr bool kPoliteStop = POLITE_STOP;
// Whether the system's TCP owner table names the owner of a listener here (not under Wine).
constexpr bool kTableNamesListeners = POLITE_STOP;

constexpr char kUserId[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Binding to port 0 lets the system choose. The acceptor closes on return so that the fake core
// can bind the port; nothing reserves it in between.
uint16_t FreeLoopbackPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// The inbound meets what SocksPort looks for, so RunXray waits for this port to accept. Without
// `with_proxy` only the outbound's tag changes, which is enough for the fake core to refuse the
// configuration.
std::string Config(uint16_t port, bool with_proxy = true) {
  json::Tree c = {
      {"inbounds",
       {{{"tag", "socks-in"}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", "socks"}}}},
      {"outbounds",
       {{{"tag", with_proxy ? "proxy" : "direct"},
         {"protocol", "vless"},
         {"settings", {{"vnext", {{{"users", {{{"id", kUserId}}}}}}}}}}}}};
  return *json::Marshal(c);
}

// A process table that cannot be read counts as not gone, so a failed lookup never passes for an
// ended process.
bool Gone(int pid) {
  auto start = platform::SystemProcessTable().StartOf(static_cast<uint32_t>(pid));
  return start.ok() && !start.value().has_value();
}

bool GoneWithin(int pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  // Asked once more after the deadline, for a process that ended during the last sleep.
  return Gone(pid);
}

// Real child processes are steered through environment entries and observed from two sides: the
// record file shows what the child received, the ring shows what it printed. Runners borrow the
// ring and the fixture, so each test keeps its runner local.
class FakecoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the test, so that tests running side by side do not mix their records.
    record_ = std::string(KORVIX_BINARY_DIR) + "/fakecore-record-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
    // Lines left by an aborted run would upset the record counts.
    std::remove(record_.c_str());
    port_ = FreeLoopbackPort();
  }
  void TearDown() override { std::remove(record_.c_str()); }

  RunnerOptions Options(platform::EnvironmentList knobs = {}) {
    RunnerOptions o;
    o.core_path = FAKECORE_PATH;
    o.start_budget = 5s;
    o.test_timeout = 5s;
    // Kept short because a core that ignores the stop request uses up the whole grace.
    o.stop_grace = 300ms;
    o.ring = &ring_;
    o.base_environment = [this, knobs] {
      platform::EnvironmentList env = platform::CurrentEnvironment();
      env.emplace_back("KORVIX_TEST_MARK", "kept");
      env.emplace_back("FAKECORE_RECORD", record_);
      env.insert(env.end(), knobs.begin(), knobs.end());
      return env;
    };
    return o;
  }
  std::vector<json::Tree> Records() {
    std::vector<json::Tree> out;
    std::ifstream f(record_);
    for (std::string line; std::getline(f, line);) out.push_back(*json::Parse(line));
    return out;
  }
  std::vector<std::string> XrayTexts() {
    std::vector<std::string> out;
    for (const auto& e : ring_.Entries()) {
      // The ring puts its own prefix before the source name. The marker is 6 characters long, so
      // an entry ending in " xray fakecore: stopping" yields "fakecore: stopping".
      auto at = e.find(" xray ");
      if (at != std::string::npos) out.push_back(e.substr(at + 6));
    }
    return out;
  }

  diagnostics::Ring ring_;
  std::string record_;
  uint16_t port_ = 0;
};

TEST_F(FakecoreTest, CoreSeesItsCommandLineEnvironmentAndConfiguration) {
  Runner runner(Options());  // the core file check is on: the build tree is not writable by others
  runner.SetAssetLocation("/opt/korvix/assets");
  runner.SetKeepAdapter(true);
  const std::string config = Config(port_);
  ASSERT_TRUE(runner.TestXray(config).ok());
  ASSERT_TRUE(runner.RunXray(config).ok());
  EXPECT_TRUE(runner.GetXrayState());
  EXPECT_TRUE(platform::LoopbackAccepts(port_, 1s));

  auto records = Records();
  // One record from the throw-away test run, then one from the instance, in the order they were
  // started.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["mode"], "test");
  EXPECT_EQ(records[0]["args"], json::Tree(TestArguments()));
  EXPECT_EQ(records[1]["mode"], "run");
  EXPECT_EQ(records[1]["args"], json::Tree(RunArguments()));
  for (const auto& r : records) {
    EXPECT_EQ(r["config"], config);
    EXPECT_EQ(r["env"]["xray.location.asset"], "/opt/korvix/assets");
    EXPECT_EQ(r["env"]["XRAY_LOCATION_ASSET"], "/opt/korvix/assets");
    EXPECT_EQ(r["env"]["xray.tun.keep.adapter"], "1");
    EXPECT_EQ(r["env"]["XRAY_TUN_KEEP_ADAPTER"], "1");
    EXPECT_EQ(r["env"]["KORVIX_TEST_MARK"], "kept");
  }

  // Read before the stop, since CorePid gives 0 once the instance is forgotten.
  int pid = runner.CorePid();
  ASSERT_TRUE(runner.StopXray().ok());
  EXPECT_FALSE(runner.GetXrayState());
  // No polling is needed: StopXray returns success only after the child's exit has been seen.
  EXPECT_TRUE(Gone(pid));
  if (kPoliteStop) {
    EXPECT_THAT(XrayTexts(), Contains("fakecore: stopping")) << "ended by the polite request";
  }
}

TEST_F(FakecoreTest, CoreLinesReachTheRingRedacted) {
  Runner runner(Options());
  ASSERT_TRUE(runner.RunXray(Config(port_)).ok());
  // The stop drains the child's output, so its last lines are in the ring before they are read.
  ASSERT_TRUE(runner.StopXray().ok());
  auto texts = XrayTexts();
  EXPECT_THAT(texts, Contains("fakecore: proxy outbound fake-node.example:443"));
  EXPECT_THAT(texts, Contains("fakecore: user [redacted-id] online"));
  EXPECT_THAT(texts, Contains("fakecore: api [redacted-secret]"));
  EXPECT_THAT(texts, Contains("fakecore: warning on the error stream"));
  for (const auto& t : texts) {
    EXPECT_THAT(t, Not(HasSubstr("vless://")));
    EXPECT_THAT(t, Not(HasSubstr("3f0c2a8e")));
    EXPECT_THAT(t, Not(HasSubstr("fake-token")));
  }
}

// The first three cases expect the core's last printed line as the error, the two slow ones the
// runner's own timeout text, as the fake core's 20000 ms delay far exceeds the 300 ms budget.
TEST_F(FakecoreTest, FailuresPassTheCoreTextOn) {
  struct Case {
    std::string name;
    platform::EnvironmentList knobs;
    bool test_mode;
    bool with_proxy;
    std::chrono::milliseconds budget;
    std::string want;
  } cases[] = {
      {"test fails",
       {{"FAKECORE_TEST_FAIL", "infra/conf: unknown transport quic2"}},
       true,
       true,
       5s,
       "infra/conf: unknown transport quic2"},
      {"shape refused", {}, true, false, 5s, "fakecore: configuration has no \"proxy\" outbound"},
      {"start fails",
       {{"FAKECORE_START_FAIL", "listen tcp 127.0.0.1: address in use"}},
       false,
       true,
       5s,
       "listen tcp 127.0.0.1: address in use"},
      {"test too slow",
       {{"FAKECORE_TEST_DELAY_MS", "20000"}},
       true,
       true,
       300ms,
       "core test timed out after 300 ms"},
      {"start too slow",
       {{"FAKECORE_START_DELAY_MS", "20000"}},
       false,
       true,
       300ms,
       "core not ready within 300 ms"},
  };
  for (const auto& c : cases) {
    RunnerOptions o = Options(c.knobs);
    // Both limits are set, though each case uses just the one of its mode.
    o.start_budget = c.budget;
    o.test_timeout = c.budget;
    Runner runner(o);
    std::string config = Config(port_, c.with_proxy);
    Error e = c.test_mode ? runner.TestXray(config) : runner.RunXray(config);
    EXPECT_EQ(e.message(), c.want) << c.name;
    // A failed start never becomes the instance, so no stop is needed before the next case reuses
    // the port.
    EXPECT_FALSE(runner.GetXrayState()) << c.name;
  }
}

TEST_F(FakecoreTest, AnotherProgramOnTheSocksPortIsNoReadyCore) {
  if (!kTableNamesListeners) GTEST_SKIP() << "Wine's TCP owner table does not name listeners";
  asio::io_context io;
  // Connects succeed through the listen backlog, although nothing here calls accept.
  asio::ip::tcp::acceptor other(
      io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
  // The core is slow to start, so the port accepts (for the other program) before it binds.
  Runner runner(Options({{"FAKECORE_START_DELAY_MS", "2000"}}));
  // The first connect succeeds long before the core's 2000 ms are over. The owner table then names
  // this test's process rather than the child, so the start is refused instead of being taken as
  // ready.
  EXPECT_EQ(runner.RunXray(Config(port_)).message(),
            "SOCKS port " + std::to_string(port_) + " is in use by another program");
  EXPECT_FALSE(runner.GetXrayState());
}

TEST_F(FakecoreTest, ACoreThatExitsByItselfIsReported) {
  std::mutex mu;
  std::condition_variable cv;
  std::string reason;
  // Declared after the mutex, condition and string, so it is destroyed first: its destructor
  // clears the handler and waits for a call in progress, which still uses them.
  Runner runner(Options({{"FAKECORE_EXIT_AFTER_MS", "200"}}));
  // Runs on the watcher's thread, hence the lock around `reason`.
  runner.SetExitHandler([&](Error e) {
    std::lock_guard lock(mu);
    reason = e.message();
    cv.notify_all();
  });
  ASSERT_TRUE(runner.RunXray(Config(port_)).ok());
  {
    std::unique_lock lock(mu);
    // The predicate also covers an exit reported before this wait begins.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return !reason.empty(); }));
  }
  EXPECT_EQ(reason, "core exited with code 3");
  EXPECT_FALSE(runner.GetXrayState());
  EXPECT_THAT(XrayTexts(), Contains("fakecore: exiting by itself"));
}

TEST_F(FakecoreTest, CoreIgnoringTheStopRequestIsKilled) {
  Runner runner(Options({{"FAKECORE_IGNORE_SIGTERM", "1"}}));
  ASSERT_TRUE(runner.RunXray(Config(port_)).ok());
  int pid = runner.CorePid();
  // Success even so: after the 300 ms grace the runner kills the child, and only a child that
  // survives that makes the stop fail.
  ASSERT_TRUE(runner.StopXray().ok());
  EXPECT_TRUE(Gone(pid));
  EXPECT_THAT(XrayTexts(), Not(Contains("fakecore: stopping")));
}

// The core is here a grandchild: the probe program runs it and prints its process id. Killing the
// probe runs none of its destructors, so only the tie to the parent's death can end the core.
TEST_F(FakecoreTest, CoreEndsWhenTheHelperIsKilled) {
  std::mutex mu;
  std::condition_variable cv;
  int core_pid = 0;
  platform::ChildSpec spec;
  spec.program = RUNNER_PROBE_PATH;
  spec.args = {FAKECORE_PATH, Config(port_)};
  spec.environment = platform::CurrentEnvironment();
  spec.on_line = [&](std::string_view line, bool) {
    int pid = 0;
    // Other output lines do not match and are ignored; "core pid 4321" sets 4321. The view is
    // copied because sscanf needs a terminated string.
    if (std::sscanf(std::string(line).c_str(), "core pid %d", &pid) == 1) {
      std::lock_guard lock(mu);
      core_pid = pid;
      cv.notify_all();
    }
  };
  auto helper = platform::SystemProcessLauncher().Launch(spec);
  ASSERT_TRUE(helper.ok()) << helper.error().message();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return core_pid != 0; }));
  }
  // Without this, a core that had already ended by itself would pass the test.
  ASSERT_FALSE(Gone(core_pid));
  helper.value()->Kill();
  ASSERT_TRUE(helper.value()->Wait(5s).has_value());
  // The core ends separately from the helper, so it gets up to a second after the helper's exit.
  EXPECT_TRUE(GoneWithin(core_pid, 1s));
}

}  // namespace
}  // namespace korvix::xray
