// The system's own tables (read only): collection must read them without failing, whatever
// interfaces the machine has.
#include <gtest/gtest.h>

#include "engine_helper/shell/outbound_iface.h"

namespace korvix::shell {
namespace {

TEST(SystemOutboundCandidates, ReadsTheSystemTables) {
  auto candidates = CollectWindowsOutboundCandidates(platform::SystemRouteTable());
  ASSERT_TRUE(candidates.ok()) << candidates.error().message();
  for (const OutboundIfaceCandidate& c : *candidates) {
    EXPECT_NE(c.Index, 0u);
    EXPECT_FALSE(c.Name.empty());
  }
  const std::string chosen = SelectWindowsOutboundInterface(*candidates);
  auto picked = PickWindowsOutboundInterface();
  if (chosen.empty()) {
    EXPECT_EQ(picked.error().message(), "no physical outbound interface");
  } else {
    EXPECT_EQ(*picked, chosen);
  }
}

}  // namespace
}  // namespace korvix::shell
