/*
 * Drives the core runner against a scripted fake process launcher, so that starts, test runs,
 * crashes and stops are checked without a real core. The fixture's options tie the runner to state
 * the tests hold: the diagnostics ring, the launcher, a prepared environment and a port probe
 * answered from a flag. A test sets the child's script first, then calls the runner and compares
 * its error text and state with the launches and ring lines recorded. The launcher and ring live
 * as long as the fixture, so counts and launch indexes run on across several runners in one test.
 */
#include "engine_helper/xray/runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "korvix/platform/fake/child_process.h"

namespace korvix::xray {
namespace {

using platform::fake::ChildScript;
using platform::fake::FakeProcessLauncher;
using ::testing::HasSubstr;
using ::testing::Not;

// The two raw strings join into one JSON text. Its SOCKS port, 10808, comes back in the port probe
// and in the "in use" message, so those expectations change with it.
constexpr char kConfig[] =
    R"({"inbounds":[{"protocol":"socks","listen":"127.0.0.1","port":10808}],)"
    R"("outbounds":[{"tag":"proxy","protocol":"vless"}]})";

class RunnerTest : public ::testing::Test {
 protected:
  RunnerOptions Options() {
    RunnerOptions o;
    o.core_path = "/opt/korvix/xray";
    o.check_core_file = false;
    // The expected messages "core not ready within 50 ms" and "core test timed out after 50 ms"
    // quote these two limits; change them together.
    o.start_budget = std::chrono::milliseconds(50);
    o.test_timeout = std::chrono::milliseconds(50);
    o.stop_grace = std::chrono::milliseconds(10);
    o.ring = &ring_;
    o.launcher = &launcher_;
    // Two inherited values are planted here, one in each name form. They show that a setting
    // replaces what the helper's environment carried, and that a cleared setting is removed and
    // not just left unset.
    o.base_environment = [] {
      return platform::EnvironmentList{
          {"PATH", "/usr/bin"}, {"XRAY_TUN_KEEP_ADAPTER", "1"}, {"xray.location.asset", "/stale"}};
    };
    // Answers at once and ignores the wait it is given. The flag is read at call time, so a test
    // can change it between starts.
    o.port_accepts = [this](uint16_t port, std::chrono::milliseconds) {
      probed_port_ = port;
      return accepting_;
    };
    return o;
  }
  // The marker for a missing name keeps "not set" apart from "set to the empty text".
  static std::string Env(const platform::ChildSpec& spec, std::string_view name) {
    for (const auto& [k, v] : spec.environment) {
      if (k == name) return v;
    }
    return "<absent>";
  }
  // Cuts each entry after its first space, leaving text such as "xray core exited with code 2". An
  // entry without a space stays whole, because npos + 1 wraps to 0.
  std::vector<std::string> RingTexts() {
    std::vector<std::string> out;
    for (const auto& e : ring_.Entries()) out.push_back(e.substr(e.find(' ') + 1));
    return out;
  }

  // The options hold pointers to these two, so they must outlive every runner; a runner local to a
  // test body is destroyed before the fixture's members.
  diagnostics::Ring ring_;
  FakeProcessLauncher launcher_;
  bool accepting_ = true;
  uint16_t probed_port_ = 0;
};

TEST_F(RunnerTest, ChildGetsCommandLineConfigAndBothNameFormsOfTheSettings) {
  // The argument list tells the two modes apart: the test child exits with 0 once it has its
  // input, while the run child keeps the default script and stays up.
  launcher_.script = [](const platform::ChildSpec& spec) {
    ChildScript s;
    if (spec.args == TestArguments()) s.exit_after_stdin = 0;
    return s;
  };
  Runner runner(Options());
  runner.SetAssetLocation("/opt/korvix/assets");
  runner.SetKeepAdapter(true);
  runner.SetTunDescriptor("7");
  ASSERT_TRUE(runner.TestXray(kConfig).ok()) << "test mode";
  ASSERT_TRUE(runner.RunXray(kConfig).ok());

  auto launches = launcher_.Launches();
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0].spec.args, TestArguments());
  EXPECT_EQ(launches[1].spec.args, RunArguments());
  for (const auto& l : launches) {
    EXPECT_EQ(l.spec.program, "/opt/korvix/xray");
    EXPECT_EQ(l.stdin_data, kConfig);
    EXPECT_EQ(Env(l.spec, "PATH"), "/usr/bin");
    EXPECT_EQ(Env(l.spec, "xray.location.asset"), "/opt/korvix/assets");
    EXPECT_EQ(Env(l.spec, "XRAY_LOCATION_ASSET"), "/opt/korvix/assets");
    EXPECT_EQ(Env(l.spec, "xray.tun.keep.adapter"), "1");
    EXPECT_EQ(Env(l.spec, "XRAY_TUN_KEEP_ADAPTER"), "1");
    EXPECT_EQ(Env(l.spec, "XRAY_TUN_FD"), "7");
    // The descriptor travels twice, as the text "7" in the environment and as the number 7 in the
    // list of inherited descriptors.
    EXPECT_EQ(l.spec.inherit_fds, std::vector<int>{7});
  }
  EXPECT_EQ(probed_port_, 10808);

  // Cleared settings are absent, also when the helper's own environment carries them.
  ASSERT_TRUE(runner.StopXray().ok());
  runner.SetKeepAdapter(false);
  runner.SetTunDescriptor("");
  ASSERT_TRUE(runner.RunXray(kConfig).ok());
  const auto last = launcher_.Launches().back().spec;
  EXPECT_EQ(Env(last, "xray.tun.keep.adapter"), "<absent>");
  EXPECT_EQ(Env(last, "XRAY_TUN_KEEP_ADAPTER"), "<absent>");
  EXPECT_EQ(Env(last, "XRAY_TUN_FD"), "<absent>");
  EXPECT_TRUE(last.inherit_fds.empty());
}

TEST_F(RunnerTest, OneInstanceAndACrashedCoreIsForgotten) {
  Runner runner(Options());
  ASSERT_TRUE(runner.RunXray(kConfig).ok());
  EXPECT_TRUE(runner.GetXrayState());
  EXPECT_NE(runner.CorePid(), 0);
  EXPECT_EQ(runner.RunXray(kConfig).message(), "core instance already running");
  EXPECT_EQ(runner.TestXray(kConfig).message(), "core test refused while an instance runs");
  // Still one launch: both refusals came before any child was started.
  EXPECT_EQ(launcher_.Launches().size(), 1u);

  // A core that exits by itself is no longer an instance: the next start goes ahead.
  launcher_.Crash(0, 2);
  EXPECT_FALSE(runner.GetXrayState());
  EXPECT_THAT(RingTexts(), ::testing::Contains("xray core exited with code 2"));
  ASSERT_TRUE(runner.RunXray(kConfig).ok());
  // The first argument is the launch index from 0, the second the exit code. No state query
  // follows this crash, so the next start has to notice it by itself.
  launcher_.Crash(1, 2);
  ASSERT_TRUE(runner.RunXray(kConfig).ok()) << "a start also forgets a crashed instance";
  EXPECT_EQ(launcher_.Running(), 1);
}

TEST_F(RunnerTest, ExitHandlerHearsOfACoreThatExitsByItselfOnly) {
  // The handler captures these three by reference, so they are declared before the runner and
  // destroyed after it. The lock and the condition variable let the report come from another
  // thread.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> reports;
  Runner runner(Options());
  runner.SetExitHandler([&](Error reason) {
    std::lock_guard lock(mu);
    reports.push_back(reason.message());
    cv.notify_all();
  });
  ASSERT_TRUE(runner.RunXray(kConfig).ok());
  launcher_.Crash(0, 9);
  {
    std::unique_lock lock(mu);
    // The predicate makes an early report count too; the ten seconds pass in full only when none
    // arrives.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !reports.empty(); }));
  }
  EXPECT_EQ(reports, std::vector<std::string>{"core exited with code 9"});
  EXPECT_FALSE(runner.GetXrayState());
  std::vector<std::string> texts = RingTexts();
  // The exit can be noticed by the state query as well as by the handler's path, yet it may be
  // logged once only.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "xray core exited with code 9"), 1);

  // A core the runner is told to stop is not reported, also when it dies on the way.
  ASSERT_TRUE(runner.RunXray(kConfig).ok());
  ASSERT_TRUE(runner.StopXray().ok());
  ASSERT_TRUE(runner.RunXray(kConfig).ok());
  runner.SetExitHandler({});
  launcher_.Crash(2, 9);
  EXPECT_FALSE(runner.GetXrayState());
  std::lock_guard lock(mu);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(RunnerTest, FailedStartsEndTheChildAndPassOnTheCoreTextSafely) {
  struct Case {
    std::string name;
    ChildScript script;
    bool accepting;
    std::string want;
  } cases[] = {
      {"core exits",
       {{},
        {{"starting", false},
         {"Failed to start: dial vless://b831381d-6324-4d53-ad4f-8cda48b30811@h.example:443 "
          "refused",
          true}},
        1},
       true,
       "Failed to start: dial h.example:443 refused"},
      {"silent exit", {{}, {}, 3}, true, "core exited with code 3"},
      {"never ready", {}, false, "core not ready within 50 ms"},
      {"stdin refused", ChildScript{{}, {}, std::nullopt, false, true}, true,
       "send configuration to core: write to child: broken pipe"},
      {"launch fails", ChildScript{Error::New("no such file"), {}, std::nullopt}, true,
       "start core: no such file"},
  };
  for (auto& c : cases) {
    // The script refers to the current case, so it must be replaced before any launch after the
    // loop.
    launcher_.script = [&](const platform::ChildSpec&) { return c.script; };
    accepting_ = c.accepting;
    Runner runner(Options());
    Error e = runner.RunXray(kConfig);
    EXPECT_EQ(e.message(), c.want) << c.name;
    EXPECT_FALSE(runner.GetXrayState()) << c.name;
    // The launcher is shared by the cases, so zero also covers children left over from earlier
    // ones.
    EXPECT_EQ(launcher_.Running(), 0) << c.name;
  }
  // The core's lines reached the ring under "xray", redacted.
  auto texts = RingTexts();
  EXPECT_THAT(texts, ::testing::Contains("xray Failed to start: dial h.example:443 refused"));
  for (const auto& t : texts) EXPECT_THAT(t, Not(HasSubstr("b831381d")));
}

TEST_F(RunnerTest, SocksPortHeldByAnotherProgramIsNoReadyCore) {
  std::vector<uint32_t> owners;
  RunnerOptions o = Options();
  o.port_listeners = [&](uint16_t) { return owners; };
  Runner runner(o);
  const uint32_t child_pid = 10000;  // the fake's first child
  struct Case {
    std::vector<uint32_t> owners;
    bool ready;
  } cases[] = {
      {{}, true}, {{child_pid}, true}, {{0}, true}, {{4242}, false}, {{4242, child_pid}, true}};
  // Each case launches one child, the refused one included, so case i gets process id 10000 + i;
  // in the last case the owners become 4242 and 10004. An empty list or an owner of 0 does not
  // refuse the start, but a list naming only other programs does.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    owners = cases[i].owners;
    for (auto& pid : owners) {
      if (pid == child_pid) pid = child_pid + static_cast<uint32_t>(i);  // this case's child
    }
    Error e = runner.RunXray(kConfig);
    EXPECT_EQ(e.ok(), cases[i].ready) << i;
    if (!cases[i].ready) {
      EXPECT_EQ(e.message(), "SOCKS port 10808 is in use by another program");
    }
    // Clears the instance so that the next case is not refused as already running; the refused
    // case has none to stop.
    runner.StopXray();
  }
  EXPECT_EQ(launcher_.Running(), 0);
}

TEST_F(RunnerTest, StopAsksThenKills) {
  Runner runner(Options());
  EXPECT_TRUE(runner.StopXray().ok()) << "no instance";

  ASSERT_TRUE(runner.RunXray(kConfig).ok());
  ASSERT_TRUE(runner.StopXray().ok());
  auto polite = launcher_.Launches().back();
  EXPECT_TRUE(polite.terminated);
  EXPECT_FALSE(polite.killed);
  // 143 is 128 + 15, the usual code for an end by SIGTERM.
  EXPECT_EQ(polite.exit_code, 143);

  // This child ignores the request to end, so the runner has to kill it once the 10 ms grace has
  // passed.
  launcher_.script = [](const platform::ChildSpec&) {
    ChildScript s;
    s.ignore_terminate = true;
    return s;
  };
  ASSERT_TRUE(runner.RunXray(kConfig).ok());
  ASSERT_TRUE(runner.StopXray().ok());
  auto stubborn = launcher_.Launches().back();
  EXPECT_TRUE(stubborn.terminated);
  EXPECT_TRUE(stubborn.killed);
  EXPECT_FALSE(runner.GetXrayState());
}

TEST_F(RunnerTest, TestModeOutcomes) {
  struct Case {
    std::string name;
    ChildScript script;
    std::string want;  // "" for success
  } cases[] = {
      {"accepted", {{}, {{"Configuration OK.", false}}, 0}, ""},
      {"rejected",
       {{}, {{"infra/conf: unknown transport \"quic2\"", true}}, 23},
       "infra/conf: unknown transport \"quic2\""},
      {"rejected silently", {{}, {}, 23}, "core test exited with code 23"},
      {"hangs", {{}, {}, std::nullopt}, "core test timed out after 50 ms"},
  };
  for (auto& c : cases) {
    launcher_.script = [&](const platform::ChildSpec&) { return c.script; };
    Runner runner(Options());
    // Success is compared as an empty message, which lets one table hold both outcomes.
    EXPECT_EQ(runner.TestXray(kConfig).message(), c.want) << c.name;
    EXPECT_EQ(launcher_.Running(), 0) << c.name;
    EXPECT_FALSE(runner.GetXrayState());
  }
}

TEST_F(RunnerTest, RefusesACoreFileItCannotTrust) {
  RunnerOptions o = Options();
  o.check_core_file = true;
  // Nothing exists at this path, so the file check fails in both modes, before the launcher is
  // asked for a child.
  o.core_path = std::string(KORVIX_BINARY_DIR) + "/no-such-core";
  Runner runner(o);
  Error e = runner.RunXray(kConfig);
  EXPECT_THAT(e.message(), HasSubstr("core program refused"));
  EXPECT_THAT(runner.TestXray(kConfig).message(), HasSubstr("core program refused"));
  EXPECT_TRUE(launcher_.Launches().empty());
}

TEST(RunnerNames, SettingNamesAndProgramName) {
  EXPECT_EQ(EnvironmentName(kAssetLocationSetting), "XRAY_LOCATION_ASSET");
  EXPECT_EQ(EnvironmentName(kKeepAdapterSetting), "XRAY_TUN_KEEP_ADAPTER");
  // With default options no core path is given, so the runner has to work one out itself.
  Runner runner;
  auto path = runner.CorePath();
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_THAT(path.value(), ::testing::EndsWith(std::string(CoreProgramName())));
}

}  // namespace
}  // namespace korvix::xray
