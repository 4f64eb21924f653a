/*
 * Raises real signals and closes a real pipe to check which event Wait returns. The standard input
 * case runs in a forked child, so the test process keeps its own.
 */
#include "korvix/platform/console_events.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace korvix::platform {
namespace {

TEST(LinuxConsoleEvents, SignalsMapToEvents) {
  struct Case {
    int sig;
    ConsoleEvent want;
  } cases[] = {{SIGINT, ConsoleEvent::kInterrupt},
               {SIGTERM, ConsoleEvent::kTermination},
               {SIGHUP, ConsoleEvent::kTermination}};
  // Each pass ends by destroying ev, which frees the subscription for the next signal.
  for (const Case& c : cases) {
    Result<std::unique_ptr<ConsoleEvents>> ev = SubscribeConsoleEvents();
    ASSERT_TRUE(ev.ok()) << ev.error().message();
    EXPECT_FALSE(SubscribeConsoleEvents().ok());  // one subscription at a time
    ::raise(c.sig);
    EXPECT_EQ((*ev)->Wait(), c.want) << c.sig;
  }
}

TEST(LinuxConsoleEvents, ClosedLifelineIsTermination) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child closes its copy of the write end; otherwise it would hold its own input open and
  // Wait would never return.
  if (pid == 0) {
    ::dup2(p[0], STDIN_FILENO);
    ::close(p[0]);
    ::close(p[1]);
    Result<std::unique_ptr<ConsoleEvents>> ev = SubscribeConsoleEvents();
    // Exit codes 3 and 4 tell a failed subscription from a wrong event.
    if (!ev.ok()) ::_exit(3);
    ::_exit((*ev)->Wait() == ConsoleEvent::kTermination ? 0 : 4);
  }
  ::close(p[0]);
  ASSERT_EQ(::write(p[1], "ping", 4), 4);  // data on the lifeline is not an event
  ::close(p[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace korvix::platform
