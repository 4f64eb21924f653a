// The resolver flush and the best-route lookup against the system's (or Wine's) libraries.
#include "korvix/platform/network_recovery.h"

#include <gtest/gtest.h>

#include "korvix/platform/best_route.h"

namespace korvix::platform {
namespace {

TEST(WinNetworkRecovery, MarkersLieUnderTheShellsRoamingFolder) {
  const std::string root = HelperFoldersRoot(SystemKnownFolders());
  EXPECT_FALSE(root.empty());
  EXPECT_EQ(root, SystemKnownFolders().RoamingAppData());
}

TEST(WinNetworkRecovery, FlushCallsTheSystemFoldersExport) {
  EXPECT_TRUE(SystemResolverCache().Flush());
}

TEST(WinNetworkRecovery, BestRouteToLoopbackHasAnInterface) {
  auto ip = IpAddress::Parse("127.0.0.1");
  ASSERT_TRUE(ip.ok());
  auto index = BestRouteInterface(*ip);
  ASSERT_TRUE(index.ok()) << index.error().message();
  EXPECT_NE(*index, 0u);
}

}  // namespace
}  // namespace korvix::platform
