// The outbound interface choice over the real rtnetlink tables, in a network namespace made
// here: wired, foreign-VPN, Hyper-V-described and IPv6-only veth interfaces plus a TUN device,
// each with its own default route.
#include <string>
#include <vector>

#include "engine_helper/shell/outbound_iface.h"
#include "tests/support/netns_fixture.h"

namespace korvix::helper_shell {
namespace {

class OutboundNetns : public testing::NetnsFixture {
 protected:
  OutboundNetns() : NetnsFixture("korvix-oif-") {}

  Result<std::string> Pick() {
    Result<std::string> out = Error::New("not run");
    InNamespace([&] { out = PickWindowsOutboundInterface(); });
    return out;
  }
};

TEST_F(OutboundNetns, PicksThePhysicalDefaultRouteInterface) {
  Veth("wired0", "wpeer0");
  ASSERT_EQ(Ns("addr add 192.0.2.2/24 dev wired0"), 0);
  ASSERT_EQ(Ns("route add default via 192.0.2.1 dev wired0 metric 100"), 0);

  Veth("corpvpn0", "vpeer0");
  ASSERT_EQ(Ns("addr add 198.51.100.2/24 dev corpvpn0"), 0);
  ASSERT_EQ(Ns("route add default via 198.51.100.1 dev corpvpn0 metric 10"), 0);

  Veth("switch0", "speer0");
  ASSERT_EQ(Ns("link set dev switch0 alias 'Hyper-V Virtual Ethernet Adapter'"), 0);
  ASSERT_EQ(Ns("addr add 203.0.113.2/24 dev switch0"), 0);
  ASSERT_EQ(Ns("route add default via 203.0.113.1 dev switch0 metric 20"), 0);

  Veth("v6only0", "6peer0");
  ASSERT_EQ(Ns("-6 addr add 2001:db8:1::2/64 dev v6only0 nodad"), 0);
  ASSERT_EQ(Ns("-6 route add default via 2001:db8:1::1 dev v6only0 metric 5"), 0);

  // A TUN device with a reader attached, so that it is up and running like a live tunnel.
  OpenTun("ktun0");
  ASSERT_EQ(Ns("link set ktun0 up"), 0);
  ASSERT_EQ(Ns("addr add 10.0.0.1/24 dev ktun0"), 0);
  ASSERT_EQ(Ns("route add default dev ktun0 metric 1"), 0);

  // The IPv6-only interface has the lowest metric of the usable ones.
  auto name = Pick();
  ASSERT_TRUE(name.ok()) << name.error().message();
  EXPECT_EQ(*name, "v6only0");

  ASSERT_EQ(Ns("-6 route del default via 2001:db8:1::1 dev v6only0"), 0);
  name = Pick();
  ASSERT_TRUE(name.ok()) << name.error().message();
  EXPECT_EQ(*name, "wired0");

  // Only the tunnel (and the excluded adapters) keep a default route.
  ASSERT_EQ(Ns("route del default via 192.0.2.1 dev wired0"), 0);
  name = Pick();
  ASSERT_FALSE(name.ok()) << *name;
  EXPECT_EQ(name.error().message(), "no physical outbound interface");

  // The candidates show why: the tunnel by its type, the others by name and description.
  InNamespace([&] {
    auto c = CollectWindowsOutboundCandidates(platform::SystemRouteTable());
    ASSERT_TRUE(c.ok()) << c.error().message();
    ASSERT_EQ(c->size(), 3u);
    for (const OutboundIfaceCandidate& cand : *c) {
      if (cand.Name == "ktun0") {
        EXPECT_EQ(cand.IfType, platform::kIfTypeTunnel);
        EXPECT_FALSE(cand.Excluded);
        EXPECT_EQ(cand.Metric, 1u);
      } else {
        EXPECT_TRUE(cand.Excluded) << cand.Name;
      }
    }
  });
}

}  // namespace
}  // namespace korvix::helper_shell
