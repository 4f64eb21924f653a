// The connection kinds over the real rtnetlink tables, in a network namespace made here: a wired
// veth interface and a TUN device, each with its own default route.
#include <string>
#include <vector>

#include "host/connectivity_channel.h"
#include "tests/support/netns_fixture.h"

namespace korvix::host {
namespace {

using Kinds = std::vector<std::string>;

class ConnectivityNetns : public testing::NetnsFixture {
 protected:
  ConnectivityNetns() : NetnsFixture("korvix-conn-") {}

  Kinds Check() {
    Kinds out{"not run"};
    InNamespace([&] {
      auto kinds = ConnectivityTypes(platform::SystemRouteTable());
      ASSERT_TRUE(kinds.ok()) << kinds.error().message();
      out = *kinds;
    });
    return out;
  }
};

TEST_F(ConnectivityNetns, WiredAndTunnelByTheirDefaultRoutes) {
  // Only loopback, up, with its local routes.
  ASSERT_EQ(Ns("link set lo up"), 0);
  EXPECT_EQ(Check(), Kinds{"none"});

  Veth("wired0", "wpeer0");
  ASSERT_EQ(Ns("addr add 192.0.2.2/24 dev wired0"), 0);
  EXPECT_EQ(Check(), Kinds{"none"});  // a link route alone reaches nothing beyond the link
  ASSERT_EQ(Ns("route add default via 192.0.2.1 dev wired0 metric 100"), 0);
  EXPECT_EQ(Check(), Kinds{"ethernet"});

  // A TUN device with a reader attached, so that it is up and running like a live tunnel.
  OpenTun("ktun0");
  ASSERT_EQ(Ns("link set ktun0 up"), 0);
  ASSERT_EQ(Ns("addr add 10.0.0.1/24 dev ktun0"), 0);
  ASSERT_EQ(Ns("route add default dev ktun0 metric 1"), 0);
  EXPECT_EQ(Check(), (Kinds{"vpn", "ethernet"}));

  // A default route in a table of its own counts too, by its metric.
  ASSERT_EQ(Ns("route del default dev ktun0 metric 1"), 0);
  ASSERT_EQ(Ns("route add default dev ktun0 table 2022 metric 200"), 0);
  EXPECT_EQ(Check(), (Kinds{"ethernet", "vpn"}));

  ASSERT_EQ(Ns("link set wired0 down"), 0);
  EXPECT_EQ(Check(), Kinds{"vpn"});
  ASSERT_EQ(Ns("link set ktun0 down"), 0);
  EXPECT_EQ(Check(), Kinds{"none"});
}

}  // namespace
}  // namespace korvix::host
