/*
 * Two guards in one process stand in for two programs: the second is refused until the first
 * releases, then succeeds, which shows that a refused Acquire leaves no handle behind.
 */
#include "korvix/platform/single_instance.h"

#include <gtest/gtest.h>

namespace korvix::platform {
namespace {

TEST(SingleInstanceWin32, MutexGuardsOneInstance) {
  auto first = NewSystemSingleInstance(L"KORVIX_TEST_NO_SUCH_CLASS");
  ASSERT_EQ(first->Acquire(), InstanceGuard::kOwned);
  auto second = NewSystemSingleInstance(L"KORVIX_TEST_NO_SUCH_CLASS");
  EXPECT_EQ(second->Acquire(), InstanceGuard::kAnotherInstance);
  EXPECT_FALSE(second->ShowRunningInstance());  // no window of that class
  first->Release();
  EXPECT_EQ(second->Acquire(), InstanceGuard::kOwned);
}

}  // namespace
}  // namespace korvix::platform
