/*
 * Checks that an exactly matching first argument decides the mode, that the service name matters
 * only without one, and that the printed texts match in full.
 */
#include "engine_helper/cmd/korvix-divorovovu/cli.h"

#include <gtest/gtest.h>

namespace korvix::cli {
namespace {

TEST(Cli, FirstArgumentSelectsTheMode) {
  EXPECT_EQ(ParseMode("serve", nullptr), Mode::kServe);
  EXPECT_EQ(ParseMode("version", "svc"), Mode::kVersion);
  EXPECT_EQ(ParseMode("Serve", nullptr), Mode::kUsage);  // compared exactly
  EXPECT_EQ(ParseMode(nullptr, nullptr), Mode::kUsage);
  EXPECT_EQ(ParseMode(nullptr, ""), Mode::kUsage);
  // A set service name turns even an unknown argument into serving.
  EXPECT_EQ(ParseMode("other", "com.example.svc"), Mode::kServe);
  EXPECT_EQ(VersionText("1.8.24", ""), "xray_marketing=1.8.24\nxray_core_module=\n");
  EXPECT_EQ(UsageText("v1.8.24"), "korvix-divorovovu (module v1.8.24); use: version|serve\n");
}

}  // namespace
}  // namespace korvix::cli
