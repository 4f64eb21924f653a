// The Win32 launcher against the core's test double (a real Windows program under Wine).
#include "korvix/platform/child_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "platform/tests/child_process_lines.h"

namespace korvix::platform {
namespace {

using namespace std::chrono_literals;

using testing_support::Lines;

// Builds a spec that runs the fake core with a copy of this process's environment plus one
// variable whose value holds quotes and a backslash. Output lines go into `lines`, so that object
// must outlive the child's output.
ChildSpec Fakecore(std::vector<std::string> args, Lines* lines) {
  ChildSpec spec;
  spec.program = FAKECORE_PATH;
  spec.args = std::move(args);
  spec.environment = CurrentEnvironment();
  spec.environment.emplace_back("FAKECORE_TEST_FAIL", "bad \"outbound\" \\ here");
  spec.on_line = lines->Sink();
  return spec;
}

TEST(ChildProcessWin32, ArgumentsEnvironmentStreamsAndExitCode) {
  Lines lines;
  auto child =
      SystemProcessLauncher().Launch(Fakecore({"run", "-test", "-config", "stdin:"}, &lines));
  ASSERT_TRUE(child.ok()) << child.error().message();
  ASSERT_TRUE(child.value()->WriteStdin("{}", 5s).ok());
  child.value()->CloseStdin();
  // The child ends by itself with 23. The text is checked only after DrainOutput, because the exit
  // can be seen before the last output has been read.
  EXPECT_EQ(child.value()->Wait(20s), 23);
  child.value()->DrainOutput(5s);
  EXPECT_TRUE(lines.Has("bad \"outbound\" \\ here", true));

  Lines usage;
  // The space and the quote must survive being packed into one command line: the child has to
  // report `two words` as a single argument.
  auto bad = SystemProcessLauncher().Launch(Fakecore({"run", "two words", "-x\""}, &usage));
  ASSERT_TRUE(bad.ok());
  bad.value()->CloseStdin();
  EXPECT_EQ(bad.value()->Wait(20s), 2);
  bad.value()->DrainOutput(5s);
  EXPECT_TRUE(usage.Has("fakecore: unknown argument two words", true));
}

TEST(ChildProcessWin32, KillEndsARunningChild) {
  Lines lines;
  auto child = SystemProcessLauncher().Launch(Fakecore({"run", "-config", "stdin:"}, &lines));
  ASSERT_TRUE(child.ok()) << child.error().message();
  ASSERT_TRUE((child.value()->WriteStdin(
                   R"({"inbounds":[],"outbounds":[{"tag":"proxy","protocol":"vless"}]})", 5s))
                  .ok());
  child.value()->CloseStdin();
  // An empty result means that the wait ran out with the child still running. The failure variable
  // is set here too, but without -test the child is expected to keep going.
  EXPECT_EQ(child.value()->Wait(500ms), std::nullopt);
  EXPECT_TRUE(child.value()->Alive());
  child.value()->Terminate();
  // Which exit code a terminated child gives is left open; only its end is checked.
  EXPECT_TRUE(child.value()->Wait(10s).has_value());
  EXPECT_FALSE(child.value()->Alive());
}

TEST(ChildProcessWin32, OwnProgramFileIsTrusted) {
  Error e = CheckProgramFileTrusted(FAKECORE_PATH);
  EXPECT_TRUE(e.ok()) << e.message();
  // A missing file must be told apart from one that is present but not trusted.
  EXPECT_EQ(CheckProgramFileTrusted("Z:/nonexistent/core.exe").kind(), ErrorKind::kNotFound);
}

}  // namespace
}  // namespace korvix::platform
