#include "korvix/platform/process_table.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace korvix::platform {
namespace {

pid_t SpawnSleeper() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  return pid;
}

TEST(ProcessTable, TellsRunningGoneAndZombieProcessesApart) {
  ProcessTable& t = SystemProcessTable();
  auto self = t.StartOf(t.CurrentPid());
  ASSERT_TRUE(self.ok() && *self);
  EXPECT_GT((*self)->identity, 0);
  // The start on the wall clock is in the past and not long ago.
  auto age = std::chrono::system_clock::now() - (*self)->wall;
  EXPECT_GE(age, std::chrono::seconds(-1));
  EXPECT_LT(age, std::chrono::hours(1));

  pid_t child = SpawnSleeper();
  ASSERT_GT(child, 0);
  auto alive = t.StartOf(static_cast<uint32_t>(child));
  ASSERT_TRUE(alive.ok() && *alive);
  auto again = t.StartOf(static_cast<uint32_t>(child));
  EXPECT_EQ((*again)->identity, (*alive)->identity);  // stable for one process
  EXPECT_GE((*alive)->identity, (*self)->identity);

  ::kill(child, SIGKILL);
  // Killed but not yet reaped: a zombie counts as gone.
  for (int i = 0; i < 200; ++i) {
    auto z = t.StartOf(static_cast<uint32_t>(child));
    ASSERT_TRUE(z.ok());
    if (!*z) break;
    ::usleep(5000);
  }
  EXPECT_FALSE(*t.StartOf(static_cast<uint32_t>(child)));
  ::waitpid(child, nullptr, 0);
  auto gone = t.StartOf(static_cast<uint32_t>(child));
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(*gone);
  EXPECT_FALSE(*t.StartOf(0));
}

}  // namespace
}  // namespace korvix::platform
