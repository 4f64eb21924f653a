#include "korvix/platform/process_exit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace korvix::platform {
namespace {

void SayExitHandlerRan() { std::fputs("exit handler ran\n", stderr); }

// The start deadline's exit: the code comes through, while another thread holds a lock, and no
// exit handler runs.
TEST(ExitProcessNowDeathTest, EndsWithTheCodeAndNothingElse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(SayExitHandlerRan);
        static std::mutex busy;
        std::thread([] {
          busy.lock();
          for (;;) std::this_thread::yield();
        }).detach();
        while (busy.try_lock()) busy.unlock();  // the other thread holds it now
        ExitProcessNow(124);
      },
      ::testing::ExitedWithCode(124), "^$");
}

}  // namespace
}  // namespace korvix::platform
