/*
 * Checks that a UTF-8 value comes back byte for byte and that an unset variable reads as empty.
 */
#include "korvix/platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace korvix::platform {
namespace {

TEST(Environment, ValueOrEmptyWhenUnset) {
  ::setenv("KORVIX_ENVIRONMENT_TEST", "v\xC3\xA4rde", 1);
  EXPECT_EQ(EnvironmentValue("KORVIX_ENVIRONMENT_TEST"), "v\xC3\xA4rde");
  ::unsetenv("KORVIX_ENVIRONMENT_TEST");
  EXPECT_EQ(EnvironmentValue("KORVIX_ENVIRONMENT_TEST"), "");
}

}  // namespace
}  // namespace korvix::platform
