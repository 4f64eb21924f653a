#include "korvix/platform/process_table.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace korvix::platform {
namespace {

TEST(ProcessTable, OwnProcessAndAMissingOne) {
  ProcessTable& t = SystemProcessTable();
  EXPECT_EQ(t.CurrentPid(), ::GetCurrentProcessId());
  auto self = t.StartOf(t.CurrentPid());
  ASSERT_TRUE(self.ok()) << self.error().message();
  ASSERT_TRUE(*self);
  // Nanoseconds since 1970: the process started in the last hour.
  auto age = std::chrono::system_clock::now() - (*self)->wall;
  EXPECT_GE(age, std::chrono::seconds(-5));
  EXPECT_LT(age, std::chrono::hours(1));
  EXPECT_EQ((*self)->identity,
            std::chrono::duration_cast<std::chrono::nanoseconds>((*self)->wall.time_since_epoch())
                .count());
  // Process ids are multiples of 4; an odd one never names a process.
  auto none = t.StartOf(0x7ffffff1);
  ASSERT_TRUE(none.ok()) << none.error().message();
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace korvix::platform
