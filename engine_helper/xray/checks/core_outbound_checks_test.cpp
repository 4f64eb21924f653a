/*
 * Drives the outbound check against a fake process launcher, so no real core runs. One script
 * answers the launches and reads a shared exit code, which the test changes to take the check
 * through acceptance, rejection and a time-out, looking at the launch data, the returned error and
 * the ring along the way.
 */
#include "engine_helper/xray/checks/core_outbound_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "korvix/platform/fake/child_process.h"

namespace korvix::xray {
namespace {

using platform::fake::ChildScript;
using platform::fake::FakeProcessLauncher;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kBudget = std::chrono::milliseconds(5000);

TEST(CoreOutboundChecks, RunTheTestModeOnAMinimalConfiguration) {
  FakeProcessLauncher launcher;
  diagnostics::Ring ring;
  RunnerOptions o;
  o.core_path = "/opt/korvix/xray";
  o.check_core_file = false;
  o.ring = &ring;
  o.launcher = &launcher;
  // The script captures this by reference, so a new value changes how the next child ends; with no
  // value the child never exits.
  std::optional<int> exit_code = 0;
  launcher.script = [&](const platform::ChildSpec&) {
    ChildScript s;
    s.exit_after_stdin = exit_code;
    // The child prints the user id in each run, so a leak into the error or the ring would show up
    // below.
    s.lines = {{"rejected outbound with id secret-user-id", true}};
    return s;
  };
  CoreOutboundChecks checks(o);
  constexpr char kOutbound[] =
      R"({"tag":"x","protocol":"vless","settings":{"vnext":[{"users":[{"id":"secret-user-id"}]}]}})";
  EXPECT_TRUE(checks.BuildOutbound(kOutbound, kBudget).ok());
  auto l = launcher.Launches().back();
  EXPECT_EQ(l.spec.args, TestArguments());
  EXPECT_EQ(l.stdin_data, CoreOutboundChecks::CheckConfig(kOutbound).value());
  // Written as the core reads a generic configuration: keys sorted, the tag the core requires.
  EXPECT_EQ(l.stdin_data,
            R"({"inbounds":[],"log":{"loglevel":"none"},"outbounds":[{"protocol":"vless",)"
            R"("settings":{"vnext":[{"users":[{"id":"secret-user-id"}]}]},"tag":"proxy"}]})");

  exit_code = 23;
  Error e = checks.BuildOutbound(kOutbound, kBudget);
  ASSERT_FALSE(e.ok());
  EXPECT_NE(e.kind(), ErrorKind::kTimeout);
  EXPECT_THAT(e.message(), Not(HasSubstr("secret-user-id")));
  EXPECT_TRUE(ring.Entries().empty()) << "check runs keep nothing";

  // A core that never answers is no verdict on the outbound.
  exit_code.reset();
  e = checks.BuildOutbound(kOutbound, kBudget);
  EXPECT_EQ(e.kind(), ErrorKind::kTimeout);
  EXPECT_EQ(e.message(), "core outbound check timed out");
  EXPECT_EQ(launcher.Running(), 0) << "the hanging check run is ended";

  // CheckConfig refuses an array, so this fails before a child is launched.
  EXPECT_FALSE(checks.BuildOutbound("[1]", kBudget).ok());
}

}  // namespace
}  // namespace korvix::xray
