#include "engine_helper/internal/coreversion/coreversion.h"

#include <gtest/gtest.h>

// Built for the core "v1.8.24" (see CMakeLists.txt).
TEST(CoreVersion, MarketingAndModuleTexts) {
  EXPECT_EQ(korvix::coreversion::Marketing(), "1.8.24");
  EXPECT_EQ(korvix::coreversion::Module(), "v1.8.24");
}
