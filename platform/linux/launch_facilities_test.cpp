// Detached launch, the elevation prompt through stand-ins for pkexec, termination and the
// elevation level, against real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvix/platform/child_process.h"
#include "korvix/platform/detached_launch.h"
#include "korvix/platform/module_path.h"
#include "korvix/platform/process_elevation.h"
#include "korvix/platform/process_termination.h"
#include "platform/linux/pkexec.h"
#include "tests/support/temp_folder.h"

namespace korvix::platform {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

// Gives each test a temporary folder and a FIFO through which the started processes report back,
// since a detached or elevated program has no output the test could read directly. Script writes
// the programs to run and Report collects what they say.
class LaunchFacilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.made().ok()) << temp_.made().message();
    fifo_ = dir_ + "/report";
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    // Opened before the child exists, so that its writer never blocks and its end of file
    // shows when every writer has closed.
    report_fd_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(report_fd_, 0);
  }
  void TearDown() override {
    if (report_fd_ >= 0) ::close(report_fd_);
  }
  // Writes an executable shell script and returns its path. Using a name again replaces the
  // script, which the prompt test does for each case.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement; a file still open for writing
    // could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fsys::permissions(path, fsys::perms::owner_all);
    return path;
  }
  // Everything written into the report until its writers close it, or `limit` passes.
  std::string Report(std::chrono::milliseconds limit = 10s) {
    std::string out;
    // Until a writer opens the FIFO, read returns 0 just as at end of file. So 0 ends the loop
    // only after some data has come; before that, it and a failed read just lead to another turn.
    bool seen_writer = false;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{report_fd_, POLLIN, 0};
      ::poll(&p, 1, 100);
      char buf[512];
      ssize_t n = ::read(report_fd_, buf, sizeof buf);
      if (n > 0) {
        out.append(buf, static_cast<size_t>(n));
        seen_writer = true;
      } else if (n == 0 && seen_writer) {
        break;
      }
    }
    return out;
  }

  // dir_ is initialised from temp_, so temp_ has to be declared first.
  test_support::TempFolder temp_{"korvix-launchfac-"};
  std::string dir_ = temp_.path(), fifo_;
  int report_fd_ = -1;
};

TEST_F(LaunchFacilitiesTest, DetachedChildHasItsOwnSessionAndNothingInherited) {
  int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  // Descriptors 0 to 2 are the standard streams, so only a number from 3 up shows whether the
  // launcher closes what it should.
  ASSERT_GE(leaked, 3);
  // Field 6 of /proc/PID/stat is the session id, which equals the process id for a session leader.
  // The script also names its standard input and looks for the leaked descriptor by number.
  const std::string child =
      Script("child", "exec >" + fifo_ + "\n" +
                          "echo \"sid=$(cut -d' ' -f6 /proc/$$/stat) pid=$$\"\n"
                          "echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                          "[ -e /proc/$$/fd/" +
                          std::to_string(leaked) + " ] && echo leaked\n" + "echo done");
  ASSERT_TRUE(SystemDetachedLauncher().Launch("/bin/sh", {child}).ok());
  const std::string report = Report();
  ::close(leaked);
  const size_t pid_at = report.find(" pid=");
  ASSERT_NE(pid_at, std::string::npos) << report;
  // Skips the 4 characters of "sid=" and the 5 of " pid=": "sid=812 pid=812" compares "812" with
  // "812".
  EXPECT_EQ(report.substr(4, pid_at - 4), report.substr(pid_at + 5, report.find('\n') - pid_at - 5))
      << "a session of its own: " << report;
  EXPECT_NE(report.find("stdin=/dev/null"), std::string::npos) << report;
  EXPECT_EQ(report.find("leaked"), std::string::npos) << report;
  // Shows that the script reached its end, so a missing "leaked" does not come from an early stop.
  EXPECT_NE(report.find("done"), std::string::npos) << report;

  EXPECT_FALSE(SystemDetachedLauncher().Launch(dir_ + "/missing", {}).ok());
}

// Runs the prompt with shell scripts in place of pkexec and checks the outcome for each way they
// end. For a started program it also checks that its input stays open until the lifeline is
// released.
TEST_F(LaunchFacilitiesTest, PromptOutcomesAndTheLifeline) {
  // The elevated program: reads its input to the end, then reports.
  const std::string program =
      Script("korvix-divorovovu", "cat >/dev/null\necho \"eof $1\" >" + fifo_);
  struct Case {
    const char* name;
    std::string body;
    PromptOutcome outcome;
  };
  // 126 and 127 are the statuses pkexec itself uses for a dismissed dialog and a missing
  // authorization. The last script insists on exactly two arguments, the program and "serve", and
  // then becomes the program through exec, in the same process.
  const Case cases[] = {
      {"declined", "exit 126", PromptOutcome::kCancelled},
      {"not authorized", "exit 127", PromptOutcome::kRefused},
      {"other end", "exit 1", PromptOutcome::kFailed},
      {"agreed after a while", "[ \"$#\" = 2 ] || exit 127\nsleep 0.3\nexec \"$1\" \"$2\"",
       PromptOutcome::kStarted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prompt = linux_backend::MakePkexecPrompt(Script("pkexec", c.body),
                                                  std::chrono::milliseconds(20), 20s);
    EXPECT_EQ(prompt->RunElevated(program, {"serve"}), c.outcome);
    if (c.outcome != PromptOutcome::kStarted) {
      // A prompt that started nothing must hold no lifeline.
      EXPECT_EQ(prompt->ReleaseLifelines(), 0u);
      continue;
    }
    // Closing the lifeline is the program's end of input.
    EXPECT_EQ(prompt->ReleaseLifelines(), 1u);
    // "eof" proves that the input was closed and "serve" that the argument arrived.
    EXPECT_EQ(Report(), "eof serve\n");
    // The first release let go of the lifeline, so a second one finds none.
    EXPECT_EQ(prompt->ReleaseLifelines(), 0u);
  }
  auto unstartable = linux_backend::MakePkexecPrompt(dir_ + "/none", 20ms, 1s);
  EXPECT_EQ(unstartable->RunElevated(program, {"serve"}), PromptOutcome::kFailed);
}

// The child sleeps for 100 seconds, far beyond the waits of 5, so it ends in time only if
// Terminate works.
TEST_F(LaunchFacilitiesTest, TerminationAndAccount) {
  ChildSpec spec;
  spec.program = "/bin/sleep";
  spec.args = {"100"};
  spec.environment = CurrentEnvironment();
  auto child = SystemProcessLauncher().Launch(spec);
  ASSERT_TRUE(child.ok()) << child.error().message();
  const auto pid = static_cast<uint32_t>((*child)->Pid());
  EXPECT_TRUE(SystemProcessTerminator().SameUserAndSession(pid));
  EXPECT_EQ(SystemProcessTerminator().Terminate(pid, 5s), TerminateOutcome::kTerminated);
  // A child killed by a signal is reported as 128 plus the signal number; SIGKILL is 9, which
  // gives 137.
  EXPECT_EQ((*child)->Wait(5s), 128 + 9);
  child->reset();  // reaped: the id names no process any more
  EXPECT_EQ(SystemProcessTerminator().Terminate(pid, 5s), TerminateOutcome::kGone);
  EXPECT_FALSE(SystemProcessTerminator().SameUserAndSession(pid));
}

// The expected level depends on the host: full for root, else limited where pkexec can be executed
// and standard where it cannot.
TEST(ProcessElevationLinux, LevelFollowsTheEffectiveUser) {
  auto level = SystemProcessElevation().Current();
  ASSERT_TRUE(level.ok());
  if (::geteuid() == 0) {
    EXPECT_EQ(*level, ElevationLevel::kFull);
  } else {
    EXPECT_EQ(*level, ::access(linux_backend::kPkexecPath, X_OK) == 0 ? ElevationLevel::kLimited
                                                                      : ElevationLevel::kStandard);
  }
  auto module = OwnModulePath();
  ASSERT_TRUE(module.ok());
  EXPECT_EQ(module->front(), '/');
}

}  // namespace
}  // namespace korvix::platform
