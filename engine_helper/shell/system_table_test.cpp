// The system's own tables (read only), whatever interfaces the machine has: reading them never
// fails, and the choice over them names one of the interfaces read. The choice itself is tested
// over known tables in outbound_iface_test.cpp and, over the real tables of a namespace made for
// it, in tests/netns_outbound.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_helper/shell/outbound_iface.h"

namespace korvix::helper_shell {
namespace {

TEST(SystemOutboundCandidates, ReadsTheSystemTables) {
  auto candidates = CollectWindowsOutboundCandidates(platform::SystemRouteTable());
  ASSERT_TRUE(candidates.ok()) << candidates.error().message();
  for (const OutboundIfaceCandidate& c : *candidates) {
    EXPECT_NE(c.Index, 0u);
    EXPECT_FALSE(c.Name.empty());
  }
  auto picked = PickWindowsOutboundInterface();
  if (!picked.ok()) {
    EXPECT_EQ(picked.error().message(), "no physical outbound interface");
    return;
  }
  auto it = std::find_if(candidates->begin(), candidates->end(),
                         [&](const OutboundIfaceCandidate& c) { return c.Name == *picked; });
  ASSERT_NE(it, candidates->end()) << *picked;
  EXPECT_FALSE(it->Excluded) << *picked;
}

}  // namespace
}  // namespace korvix::helper_shell
