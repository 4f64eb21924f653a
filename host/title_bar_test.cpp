#include "host/title_bar.h"

#include <gtest/gtest.h>

namespace korvix::host {
namespace {

TEST(TitleBar, FollowsTheAppTheme) {
  EXPECT_EQ(DarkTitleBarFor(0u), true);
  EXPECT_EQ(DarkTitleBarFor(1u), false);
  EXPECT_EQ(DarkTitleBarFor(7u), false);
  EXPECT_EQ(DarkTitleBarFor(std::nullopt), std::nullopt);
  ApplySystemDarkMode(0);  // no window: nothing to change, nothing fails
}

}  // namespace
}  // namespace korvix::host
