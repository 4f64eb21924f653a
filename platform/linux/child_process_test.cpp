/*
 * Runs real /bin/sh children through the system launcher and checks what the caller sees: lines,
 * exit codes, timeouts, inherited descriptors and launch errors. Each script is built by Shell,
 * and its output is gathered by a Lines sink filled from the child's reader thread. Tests that
 * compare lines therefore wait for exit, drain the output and then take the sink's lock. A last
 * test changes the mode and owner of a scratch file to exercise CheckProgramFileTrusted.
 */
#include "korvix/platform/child_process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/tests/child_process_lines.h"

namespace korvix::platform {
namespace {

using namespace std::chrono_literals;

using testing_support::Lines;

// The environment is just these two variables, so scripts do not depend on the one the tests run
// in.
ChildSpec Shell(std::string script, Lines* lines = nullptr) {
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", std::move(script)};
  spec.environment = {{"PATH", "/usr/bin:/bin"}, {"GREETING", "hello there"}};
  if (lines) spec.on_line = lines->Sink();
  return spec;
}

TEST(ChildProcess, StreamsEnvironmentAndExitCode) {
  // Declared before the child, so it is destroyed after the reader thread that fills it has been
  // joined.
  Lines lines;
  auto child = SystemProcessLauncher().Launch(
      Shell("read a; echo \"got $a $GREETING\"; printf 'crlf\\r\\nno end'; echo err >&2; exit 7",
            &lines));
  ASSERT_TRUE(child.ok()) << child.error().message();
  auto& c = *child.value();
  ASSERT_TRUE(c.WriteStdin("input\n", 1s).ok());
  c.CloseStdin();
  EXPECT_EQ(c.Wait(5s), 7);
  EXPECT_FALSE(c.Alive());
  // Exit does not mean the output has been read; without this the comparison could miss the last
  // lines.
  c.DrainOutput(2s);
  std::lock_guard lock(lines.mu);
  // Order is left open because the two streams use separate pipes and may be read in either order.
  EXPECT_THAT(lines.got, ::testing::UnorderedElementsAre(
                             std::pair<std::string, bool>{"got input hello there", false},
                             std::pair<std::string, bool>{"crlf", false},
                             std::pair<std::string, bool>{"no end", false},
                             std::pair<std::string, bool>{"err", true}));
}

TEST(ChildProcess, TerminateKillAndSignalExitCodes) {
  auto polite = SystemProcessLauncher().Launch(Shell("sleep 30"));
  ASSERT_TRUE(polite.ok());
  polite.value()->Terminate();
  EXPECT_EQ(polite.value()->Wait(5s), 128 + SIGTERM);

  auto stubborn =
      SystemProcessLauncher().Launch(Shell("trap '' TERM; while :; do sleep 0.05; done"));
  ASSERT_TRUE(stubborn.ok());
  std::this_thread::sleep_for(100ms);  // let the shell install its trap
  stubborn.value()->Terminate();
  // The trap ignores SIGTERM, so this wait must run out before SIGKILL, which cannot be trapped,
  // ends the shell.
  EXPECT_EQ(stubborn.value()->Wait(300ms), std::nullopt);
  stubborn.value()->Kill();
  EXPECT_EQ(stubborn.value()->Wait(5s), 128 + SIGKILL);
}

TEST(ChildProcess, WriteToAChildThatDoesNotReadTimesOut) {
  auto child = SystemProcessLauncher().Launch(Shell("sleep 30"));
  ASSERT_TRUE(child.ok());
  // One MiB is far more than a pipe holds by default, so the write fills it and then waits until
  // the deadline.
  Error e = child.value()->WriteStdin(std::string(1 << 20, 'x'), 100ms);
  EXPECT_EQ(e.kind(), ErrorKind::kTimeout);
  // The destructor ends the child.
  int pid = child.value()->Pid();
  child.value().reset();
  // Signal 0 only asks whether the pid exists. It fails because the destructor has killed and also
  // reaped the child; an unreaped one would still be found.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ChildProcess, OnlyTheNamedDescriptorsAreInherited) {
  // The flags are the reverse of the wanted result: the close-on-exec descriptor must reach the
  // child and the plain one must not.
  int inherited = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec: the launcher must still close it
  ASSERT_GE(inherited, 3);
  ASSERT_GE(leaked, 3);
  Lines lines;
  ChildSpec spec = Shell("for fd in " + std::to_string(inherited) + " " + std::to_string(leaked) +
                             "; do if [ -e /proc/self/fd/$fd ]; then echo open $fd; "
                             "else echo closed $fd; fi; done",
                         &lines);
  spec.inherit_fds = {inherited};
  auto child = SystemProcessLauncher().Launch(spec);
  ASSERT_TRUE(child.ok()) << child.error().message();
  child.value()->CloseStdin();
  EXPECT_EQ(child.value()->Wait(5s), 0);
  child.value()->DrainOutput(2s);
  {
    std::lock_guard lock(lines.mu);
    EXPECT_THAT(lines.got,
                ::testing::ElementsAre(
                    std::pair<std::string, bool>{"open " + std::to_string(inherited), false},
                    std::pair<std::string, bool>{"closed " + std::to_string(leaked), false}));
  }
  ::close(inherited);
  ::close(leaked);
}

TEST(ChildProcess, LaunchFailures) {
  ChildSpec missing = Shell("");
  missing.program = "/nonexistent/core";
  auto r = SystemProcessLauncher().Launch(missing);
  // The failed exec is reported by Launch itself, not as an exit code of a started child.
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("start /nonexistent/core"));
  // Refused by the path check, before any fork.
  missing.program = "relative/core";
  EXPECT_FALSE(SystemProcessLauncher().Launch(missing).ok());
}

TEST(ProgramTrust, RefusesFilesOthersCanChange) {
  std::string dir = std::string(KORVIX_BINARY_DIR) + "/child-process-trust";
  ::mkdir(dir.c_str(), 0755);
  std::string file = dir + "/core";
  int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0755);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct Case {
    mode_t mode;
    // The write bits for group (020) and others (002) decide: 0775 and 0757 each have one, 0755
    // and 0700 have none.
    bool trusted;
  } cases[] = {{0755, true}, {0775, false}, {0757, false}, {0700, true}};
  for (const auto& c : cases) {
    ::chmod(file.c_str(), c.mode);
    EXPECT_EQ(CheckProgramFileTrusted(file).ok(), c.trusted) << std::oct << c.mode;
  }
  ::chmod(file.c_str(), 0755);
  // Only root can give a file away, so this case is skipped for ordinary users.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
    EXPECT_THAT(CheckProgramFileTrusted(file).message(), ::testing::HasSubstr("another user"));
  }
  std::string link = dir + "/link";
  ::unlink(link.c_str());
  // The link exists but its target does not, so resolving it fails with ENOENT, which maps to
  // kNotFound.
  ASSERT_EQ(::symlink("/nonexistent", link.c_str()), 0);
  EXPECT_EQ(CheckProgramFileTrusted(link).kind(), ErrorKind::kNotFound);
  EXPECT_FALSE(CheckProgramFileTrusted(dir).ok()) << "a folder";
  ::unlink(link.c_str());
  ::unlink(file.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace korvix::platform
