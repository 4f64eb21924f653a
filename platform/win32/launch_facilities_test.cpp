// Detached launch, termination, image path, elevation and the own module against real
// processes (the core's test double, a Windows program, under Wine).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "korvix/platform/child_process.h"
#include "korvix/platform/detached_launch.h"
#include "korvix/platform/module_path.h"
#include "korvix/platform/process_elevation.h"
#include "korvix/platform/process_image.h"
#include "korvix/platform/process_termination.h"
#include "support/text/text.h"

namespace korvix::platform {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

// Both strings are taken by value because they are lowered in place. Only ASCII letters are
// folded.
bool EndsWithNoCase(std::string s, std::string tail) {
  // Keeps the subtraction below from wrapping. With "C:\X\FAKECORE.EXE" (17 characters) and
  // "fakecore.exe" (12), the comparison starts at 17 - 12 = 5.
  if (s.size() < tail.size()) return false;
  for (auto* t : {&s, &tail}) {
    *t = text::AsciiToLower(*t);
  }
  return s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(LaunchFacilitiesWin32, DetachedChildRuns) {
  // The clock count in the name keeps a record left by an earlier run from being read as this
  // one's.
  const fsys::path record =
      fsys::temp_directory_path() /
      ("korvix-detached-" +
       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".json");
  // The child takes this process's environment.
  ASSERT_EQ(::_putenv_s("FAKECORE_RECORD", record.string().c_str()), 0);
  // The test keeps no handle to the detached child, so the record file is its only sign that the
  // child ran.
  ASSERT_TRUE(
      SystemDetachedLauncher().Launch(FAKECORE_PATH, {"run", "-test", "-config", "stdin:"}).ok());
  ::_putenv_s("FAKECORE_RECORD", "");
  // A real process started under Wine: wait for what it writes, within a bound.
  std::string text;
  // At most 300 rounds of 50 ms, about 15 s. Until the file exists the read yields an empty text
  // and the loop goes on; a newline shows that a line was written whole.
  for (int i = 0; i < 300 && text.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(record);
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  EXPECT_NE(text.find("\"test\""), std::string::npos) << text;
  std::error_code ec;
  // The error_code form does not throw, so a missing record fails only the expectation above.
  fsys::remove(record, ec);

  // A program that cannot be started must be reported by Launch itself, since nothing watches the
  // child later.
  EXPECT_FALSE(SystemDetachedLauncher().Launch("Z:\\no\\such\\program.exe", {"serve"}).ok());
}

TEST(LaunchFacilitiesWin32, TerminateImageAndAccount) {
  ChildSpec spec;
  spec.program = FAKECORE_PATH;
  spec.args = {"run", "-test", "-config", "stdin:"};
  spec.environment = CurrentEnvironment();
  // The 60000 ms are far longer than the 5 s bounds below, so an end within those bounds points to
  // Terminate and not to the child finishing by itself.
  spec.environment.emplace_back("FAKECORE_TEST_DELAY_MS", "60000");
  auto child = SystemProcessLauncher().Launch(spec);
  ASSERT_TRUE(child.ok()) << child.error().message();
  // The arguments name stdin as the source of the configuration; closing the pipe afterwards gives
  // the child its end of input.
  ASSERT_TRUE((*child)->WriteStdin("{}", 5s).ok());
  (*child)->CloseStdin();
  const auto pid = static_cast<uint32_t>((*child)->Pid());

  ProcessImage image = SystemProcessImages().Lookup(pid);
  ASSERT_EQ(image.status, ProcessImage::Status::kOk);
  EXPECT_TRUE(EndsWithNoCase(image.path, "fakecore.exe")) << image.path;
  EXPECT_TRUE(SystemProcessTerminator().SameUserAndSession(pid));

  EXPECT_EQ(SystemProcessTerminator().Terminate(pid, 5s), TerminateOutcome::kTerminated);
  // A terminated child is expected to report exit code 0.
  EXPECT_EQ((*child)->Wait(5s), 0);
  // Ended, while a handle to it is still held: nothing is left to end.
  EXPECT_EQ(SystemProcessTerminator().Terminate(pid, 5s), TerminateOutcome::kGone);
  child->reset();
  // Process id 0 names no process that could be ended, and is expected to count as gone, not as a
  // failure.
  EXPECT_EQ(SystemProcessTerminator().Terminate(0, 5s), TerminateOutcome::kGone);
}

TEST(LaunchFacilitiesWin32, ElevationAndOwnModule) {
  auto level = SystemProcessElevation().Current();
  // Only the query's success is checked, because the level depends on the account that runs the
  // test.
  EXPECT_TRUE(level.ok()) << level.error().message();
  auto module = OwnModulePath();
  ASSERT_TRUE(module.ok()) << module.error().message();
  // OwnModulePath names the module that holds its own code, here the test program, so this holds
  // only while the platform code is linked into it statically.
  EXPECT_TRUE(EndsWithNoCase(*module, "platform_launch_facilities_test.exe")) << *module;
}

}  // namespace
}  // namespace korvix::platform
