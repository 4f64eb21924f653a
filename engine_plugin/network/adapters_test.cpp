#include "engine_plugin/network/adapters.h"

#include <gtest/gtest.h>

#include "engine_plugin/network/physical_test_env.h"

namespace korvix_engine::network {
namespace {

using platform::kIfTypeEthernet;
using platform::kIfTypeLoopback;
using platform::kIfTypeTunnel;
using testing::FakePhysical;
using testing::Ip;

TEST(AdapterTokens, TablesHoldTheirTokensInOrder) {
  for (size_t i = 0; i < kTunnelAdapterTokens.size(); ++i) {
    EXPECT_EQ(kTunnelAdapterTokens[i], kVirtualAdapterNameTokens[i]);
    EXPECT_EQ(kTunnelAdapterTokens[i], kVirtualAdapterDescriptionTokens[i]);
  }
  EXPECT_EQ(kVirtualAdapterNameTokens[12], "hyper-v");
  EXPECT_EQ(kVirtualAdapterDescriptionTokens[12], "hyper-v virtual ethernet");
  EXPECT_EQ(kVirtualAdapterNameTokens.back(), "tun2socks");
}

TEST(AdapterTokens, TokenTestFoldsAsciiOnly) {
  EXPECT_TRUE(ContainsTokenNoCase("WireGuard Tunnel", "wireguard"));
  EXPECT_TRUE(ContainsTokenNoCase("x\xE6\x97\xA0\xE5\xBD\xB1y", "\xE6\x97\xA0\xE5\xBD\xB1"));
  EXPECT_FALSE(ContainsTokenNoCase("\xC3\x84thernet", "\xC3\xA4thernet"));  // Ä is not folded
  EXPECT_FALSE(ContainsTokenNoCase("anything", ""));
  EXPECT_FALSE(ContainsTokenNoCase("", "vpn"));
}

TEST(AdapterTokens, ExclusionByTypeStateNameAndDescription) {
  struct Case {
    const char* name;
    const char* description;
    uint32_t type;
    bool up;
    bool excluded;
  };
  const Case cases[] = {
      {"Ethernet", "Intel(R) Ethernet Connection", kIfTypeEthernet, true, false},
      {"vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", kIfTypeEthernet, true, true},
      {"Ethernet 3", "Hyper-V Virtual Ethernet Adapter #2", kIfTypeEthernet, true, true},
      {"Ethernet 2", "Hyper-V Virtual Switch Extension Adapter", kIfTypeEthernet, true, false},
      {"Corp", "WireGuard Tunnel", kIfTypeEthernet, true, true},
      {"Korvix-0123456789abcdef0123", "Korvix Tunnel", kIfTypeEthernet, true, true},
      {"\xE6\x97\xA0\xE5\xBD\xB1 1", "", kIfTypeEthernet, true, true},
      {"Wi-Fi", "", platform::kIfTypeWifi, true, false},
      {"Wi-Fi", "", platform::kIfTypeWifi, false, true},
      {"lo", "", kIfTypeLoopback, true, true},
      {"tun0", "", kIfTypeTunnel, true, true},
  };
  for (const Case& c : cases) {
    platform::Adapter a;
    a.name = c.name;
    a.description = c.description;
    a.if_type = c.type;
    a.up = c.up;
    EXPECT_EQ(IsVirtualOrTunnelAdapter(&a), c.excluded) << c.name << " / " << c.description;
  }
  EXPECT_TRUE(IsVirtualOrTunnelAdapter(nullptr));
}

TEST(DetectTunnelAdapters, FlagsForeignAndOwnTunnels) {
  FakePhysical f;
  f.net.AddAdapter(1, "lo-korvix", "", kIfTypeLoopback);
  f.net.AddAdapter(2, "eth0", "Intel");
  bool tunnel = false, own = true;
  ASSERT_TRUE(DetectTunnelAdapters(f.env, &tunnel, &own));
  EXPECT_TRUE(tunnel);  // by its name
  EXPECT_FALSE(own);    // a loopback adapter never counts as the own tunnel
  f.net.adapters.front().name = "lo";

  f.net.AddAdapter(3, "utun", "", kIfTypeTunnel);
  ASSERT_TRUE(DetectTunnelAdapters(f.env, &tunnel, &own));
  EXPECT_TRUE(tunnel);
  EXPECT_FALSE(own);

  f.net.AddAdapter(4, "Korvix-00aa", "", kIfTypeTunnel);
  f.net.adapters.back().up = false;
  ASSERT_TRUE(DetectTunnelAdapters(f.env, &tunnel, &own));
  EXPECT_FALSE(own);  // down adapters are not looked at
  f.net.adapters.back().up = true;
  ASSERT_TRUE(DetectTunnelAdapters(f.env, &tunnel, &own));
  EXPECT_TRUE(own);

  f.net.adapters_error = korvix::Error::New("listing failed");
  EXPECT_FALSE(DetectTunnelAdapters(f.env, &tunnel, &own));
  EXPECT_FALSE(tunnel);
  EXPECT_FALSE(own);
}

// Two wired adapters, a Wi-Fi, a tunnel holding the best default route, and a virtual switch.
struct EgressNet : FakePhysical {
  EgressNet() {
    net.AddAdapter(7, "eth1", "Intel", kIfTypeEthernet, 10);
    net.AddAddress(7, "192.168.1.20/24");
    net.AddAdapter(5, "eth0", "Realtek", kIfTypeEthernet, 10);
    net.AddAddress(5, "10.10.0.2/24");
    net.AddAdapter(9, "Korvix-1234", "", kIfTypeTunnel, 0);
    net.AddAddress(9, "172.19.0.1/30");
    net.AddAdapter(11, "vEthernet (Default Switch)", "", kIfTypeEthernet, 0);
    net.AddAddress(11, "172.30.0.1/20");
    net.AddRoute("0.0.0.0/0", "", 9, 0);
    net.AddRoute("0.0.0.0/0", "172.30.0.254", 11, 0);
    net.AddRoute("0.0.0.0/0", "192.168.1.1", 7, 25);
    net.AddRoute("0.0.0.0/0", "10.10.0.1", 5, 25);
  }
};

TEST(Egress, EqualMetricsPickTheLowerIndexAndTunnelsNeverCount) {
  EgressNet f;
  const std::vector<EgressCandidate> c = ListEgressCandidates(f.env, false);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].if_index, 7u);
  EXPECT_EQ(c[0].metric, 35u);  // route metric plus interface metric
  EXPECT_EQ(SelectEgressAdapter(f.env), 5u);
  EXPECT_EQ(ListEgressInterfaces(f.env, 3), (std::vector<uint32_t>{5, 7}));
  EXPECT_EQ(ListEgressInterfaces(f.env, 1), (std::vector<uint32_t>{5}));
  EXPECT_TRUE(ListEgressInterfaces(f.env, 0).empty());
}

TEST(Egress, AnAdapterWithTwoDefaultRoutesIsListedOnce) {
  EgressNet f;
  f.net.AddRoute("0.0.0.0/0", "192.168.1.2", 7, 1);
  EXPECT_EQ(ListEgressCandidates(f.env, false).size(), 3u);
  EXPECT_EQ(ListEgressInterfaces(f.env, 3), (std::vector<uint32_t>{7, 5}));
}

TEST(Egress, NoPhysicalDefaultRouteGivesNothing) {
  EgressNet f;
  std::erase_if(f.net.routes, [](const platform::Route& r) {
    return r.interface_index == 5 || r.interface_index == 7;
  });
  f.net.AddRoute("10.10.0.0/24", "", 5, 0);
  EXPECT_EQ(SelectEgressAdapter(f.env), 0u);
  EXPECT_TRUE(ListEgressInterfaces(f.env, 3).empty());

  EgressNet g;
  g.net.routes_error = korvix::Error::New("table unreadable");
  EXPECT_EQ(SelectEgressAdapter(g.env), 0u);
}

TEST(SelectPeerRoute, TheMostSpecificRouteWinsThenMetricThenIndex) {
  struct Route {
    uint32_t index;
    const char* prefix;
    uint32_t metric;
  };
  struct Case {
    const char* what;
    std::vector<Route> routes;
    uint32_t want;
  };
  const Case cases[] = {
      {"on-link /64 beats a cheaper default", {{3, "::/0", 1}, {4, "2001:db8:5::/64", 10}}, 4},
      {"on-link /64 beats a default of metric 50",
       {{3, "::/0", 50}, {4, "2001:db8:5::/64", 10}},
       4},
      {"two defaults: lower metric", {{3, "::/0", 30}, {4, "::/0", 20}}, 4},
      {"no default: longer prefix before metric",
       {{3, "2001:db8::/32", 5}, {4, "2001:db8:5::/48", 9}},
       4},
      {"equal prefix and metric: lower index", {{4, "::/0", 20}, {3, "::/0", 20}}, 3},
      {"no route at all", {}, 0},
  };
  for (const Case& c : cases) {
    FakePhysical f;
    f.net.AddAdapter(3, "eth0", "");
    f.net.AddAddress(3, "2001:db8:1::2/64");
    f.net.AddAdapter(4, "eth1", "");
    f.net.AddAddress(4, "2001:db8:5::2/64");
    f.net.AddAdapter(8, "wg0", "WireGuard Tunnel");
    f.net.AddAddress(8, "fd00::2/64");
    f.net.AddRoute("::/0", "", 8, 0);  // the tunnel's route never counts
    for (const Route& r : c.routes) f.net.AddRoute(r.prefix, "", r.index, r.metric);
    EXPECT_EQ(SelectPeerRoute(f.env, Ip("2001:db8:5::9")), c.want) << c.what;
  }
}

TEST(SelectPeerRoute, AdaptersWithoutAnAddressOfThePeerFamilyAreSkipped) {
  FakePhysical f;
  f.net.AddAdapter(3, "eth0", "");
  f.net.AddAddress(3, "10.0.0.2/24");
  f.net.AddRoute("::/0", "", 3, 1);
  EXPECT_EQ(SelectPeerRoute(f.env, Ip("2001:db8::1")), 0u);
}

// eth0 (index 2) holds the physical default route; a tunnel holds a better one.
struct ExcludeNet : FakePhysical {
  ExcludeNet() {
    net.AddAdapter(2, "eth0", "", kIfTypeEthernet, 5);
    net.AddAddress(2, "10.10.0.2/24");
    net.AddRoute("10.10.0.0/24", "", 2, 0);
    net.AddRoute("0.0.0.0/0", "10.10.0.1", 2, 100);
    net.AddAdapter(6, "eth1", "", kIfTypeEthernet, 5);
    net.AddAddress(6, "192.168.7.2/24");
    net.AddRoute("192.168.7.0/24", "", 6, 0);
    net.AddRoute("0.0.0.0/0", "192.168.7.1", 6, 200);
    net.AddAdapter(9, "Korvix-1", "", kIfTypeTunnel, 0);
    net.AddAddress(9, "172.19.0.1/30");
    net.AddRoute("0.0.0.0/0", "", 9, 1);
  }
  size_t OwnRowsFor(const char* peer) {
    size_t n = 0;
    for (const auto& r : env.book.All()) n += r.destination == Ip(peer) ? 1 : 0;
    return n;
  }
};

TEST(EnsureExcludeRoute, PinsThePeerToTheGatewayOnceAndKeepsIt) {
  ExcludeNet f;
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  EXPECT_EQ(f.net.log, (std::vector<std::string>{"add 203.0.113.9/32 via 10.10.0.1 if 2"}));
  EXPECT_EQ(f.OwnRowsFor("203.0.113.9"), 1u);
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  EXPECT_EQ(f.net.log.size(), 1u);  // already there: nothing deleted, nothing added
}

TEST(EnsureExcludeRoute, ReplacesItsOwnRowWhenTheAdapterOrTheNextHopChanges) {
  ExcludeNet f;
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  // Failover to eth1, whose default is worse but of the same prefix.
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 6, Ip("203.0.113.9")));
  EXPECT_EQ(f.net.log, (std::vector<std::string>{"add 203.0.113.9/32 via 10.10.0.1 if 2",
                                                 "delete 203.0.113.9/32 via 10.10.0.1 if 2",
                                                 "add 203.0.113.9/32 via 192.168.7.1 if 6"}));
  // The gateway of eth1 moves: the row follows it.
  f.net.routes[3].next_hop = Ip("192.168.7.254");
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 6, Ip("203.0.113.9")));
  EXPECT_EQ(f.net.log.back(), "add 203.0.113.9/32 via 192.168.7.254 if 6");
  EXPECT_EQ(f.OwnRowsFor("203.0.113.9"), 1u);
}

TEST(EnsureExcludeRoute, NeverTouchesAHostRouteItDidNotMake) {
  ExcludeNet f;
  // The user's own host route for the peer, with the very values an exclude row would have:
  // it is neither deleted nor overridden, and the peer stays where the user put it.
  f.net.AddRoute("203.0.113.9/32", "192.168.7.1", 6, 1);
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  EXPECT_TRUE(f.net.log.empty());
  EXPECT_EQ(RemoveOwnExcludeRoutes(f.env), 0u);
  ASSERT_EQ(f.net.routes.size(), 6u);
  EXPECT_EQ(f.net.routes.back().destination.ToString(), "203.0.113.9/32");
  // Through that same adapter the user's row already does the job.
  EXPECT_TRUE(EnsureExcludeRoute(f.env, 6, Ip("203.0.113.9")));
  EXPECT_TRUE(f.env.book.All().empty());
}

TEST(EnsureExcludeRoute, APeerOnALinkStaysOnThatLink) {
  ExcludeNet f;
  // On eth0's own link: the row is on the link, not through the gateway.
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("10.10.0.77")));
  EXPECT_EQ(f.net.log, (std::vector<std::string>{"add 10.10.0.77/32 via link if 2"}));
  // On eth1's link while eth0 is asked for: never pinned to eth0's gateway.
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 2, Ip("192.168.7.50")));
  EXPECT_EQ(f.net.log.size(), 1u);
  // A static route of eth1 for a whole network is more specific than eth0's default.
  f.net.AddRoute("198.51.100.0/24", "192.168.7.254", 6, 0);
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 2, Ip("198.51.100.3")));
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 6, Ip("198.51.100.3")));
  EXPECT_EQ(f.net.log.back(), "add 198.51.100.3/32 via 192.168.7.254 if 6");
}

TEST(EnsureExcludeRoute, FailsWhenTheRouteCannotBeMadeOrDoesNotWin) {
  struct Case {
    const char* what;
    void (*setup)(ExcludeNet&);
    bool want;
    size_t own_rows;
  };
  const Case cases[] = {
      {"creation refused",
       [](ExcludeNet& f) { f.net.add_error = korvix::Error::System("create", 5, "denied"); }, false,
       0},
      {"an equal row already there counts as present but is not ours",
       [](ExcludeNet& f) {
         f.net.AddRoute("203.0.113.9/32", "10.10.0.1", 2, 1);
         f.net.add_error = korvix::Error::New("exists", korvix::ErrorKind::kExists);
       },
       true, 0},
      {"verification lookup fails",
       [](ExcludeNet& f) { f.net.best_route_error = korvix::Error::New("lookup failed"); }, false,
       1},
      {"a tunnel host route with a better metric wins",
       [](ExcludeNet& f) { f.net.AddRoute("203.0.113.9/32", "", 9, 0); }, false, 1},
      {"adapter without a route",
       [](ExcludeNet& f) {
         std::erase_if(f.net.routes,
                       [](const platform::Route& r) { return r.interface_index == 2; });
       },
       false, 0},
  };
  for (const Case& c : cases) {
    ExcludeNet f;
    c.setup(f);
    EXPECT_EQ(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")), c.want) << c.what;
    EXPECT_EQ(f.OwnRowsFor("203.0.113.9"), c.own_rows) << c.what;
  }
}

TEST(EnsureExcludeRoute, ChangesForOnePeerHoldThatPeersLockOnly) {
  ExcludeNet f;
  int adds = 0;
  f.net.on_add = [&](const platform::HostRoute& route) {
    ++adds;
    auto mine = f.env.book.PeerLock(route.destination);
    EXPECT_FALSE(mine->try_lock()) << "another call could replace this peer's route now";
    auto other = f.env.book.PeerLock(Ip("203.0.113.200"));
    ASSERT_TRUE(other->try_lock());
    other->unlock();
  };
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 6, Ip("203.0.113.9")));
  EXPECT_EQ(adds, 2);
}

TEST(EnsureExcludeRoute, RefusesIPv6AndIndexZeroWithoutTouchingAnything) {
  ExcludeNet f;
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 2, Ip("2001:db8::1")));
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 0, Ip("203.0.113.9")));
  EXPECT_TRUE(f.net.log.empty());
  EXPECT_TRUE(f.net.best_route_calls.empty());
}

TEST(EnsureExcludeRoute, WhereNoRoutesAreWrittenItOnlyChecksTheAdaptersRoute) {
  ExcludeNet f;
  f.net.writes_host_routes = false;
  EXPECT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  std::erase_if(f.net.routes, [](const platform::Route& r) { return r.interface_index == 2; });
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  EXPECT_TRUE(f.net.log.empty());
  EXPECT_EQ(f.net.best_route_calls, (std::vector<uint32_t>{2, 2}));
}

TEST(RemoveOwnExcludeRoutes, RemovesEveryOwnRowAndForgetsRowsAlreadyGone) {
  ExcludeNet f;
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.10")));
  std::erase_if(f.net.routes, [](const platform::Route& r) {
    return r.destination.ToString() == "203.0.113.10/32";
  });
  EXPECT_EQ(RemoveOwnExcludeRoutes(f.env), 1u);
  EXPECT_TRUE(f.env.book.All().empty());
  EXPECT_EQ(f.net.routes.size(), 5u);
  EXPECT_EQ(RemoveOwnExcludeRoutes(f.env), 0u);
}

TEST(DescribeAdapter, NamesTheAdapterSafely) {
  FakePhysical f;
  f.net.AddAdapter(4, "", "Intel=Pro\x01 \xC3\xA9 1000 with a very long description text here");
  EXPECT_EQ(DescribeAdapter(f.env, 4),
            "ifIndex=4 ifType=6 name=Intel_Pro_ __ 1000 with a very long description ");
  EXPECT_EQ(DescribeAdapter(f.env, 5), "ifIndex=5");
  EXPECT_EQ(DescribeAdapter(f.env, 0), "");
}

}  // namespace
}  // namespace korvix_engine::network
