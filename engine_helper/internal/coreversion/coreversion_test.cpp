#include "engine_helper/internal/coreversion/coreversion.h"

#include <gtest/gtest.h>

TEST(CoreVersion, ComesFromTheBuildSettings) {
  EXPECT_EQ(korvix::coreversion::Marketing(), WANT_MARKETING);
  EXPECT_EQ(korvix::coreversion::Module(), WANT_MODULE);
}
