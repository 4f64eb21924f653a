/*
 * Checks how adapters are told apart as physical, virtual or tunnel, how the outgoing adapter is
 * chosen, and how a peer's host route is pinned to it. Each test fills the tables of a
 * FakePhysical, calls a function with its env, then reads the result and, where routes are
 * written, the log of adds and deletes. EgressNet and ExcludeNet are ready-made tables in which a
 * tunnel holds the default route with the lowest metric, so a test passes only if tunnels are left
 * out of the choice. The order of AddRoute calls matters where a test reaches a row by its
 * position.
 */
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

// The tunnel tokens must be the leading part of both longer tables, in the same order. At index 12
// the two tables hold different texts, so the shared part can have at most 12 entries.
TEST(AdapterTokens, TablesHoldTheirTokensInOrder) {
  for (size_t i = 0; i < kTunnelAdapterTokens.size(); ++i) {
    EXPECT_EQ(kTunnelAdapterTokens[i], kVirtualAdapterNameTokens[i]);
    EXPECT_EQ(kTunnelAdapterTokens[i], kVirtualAdapterDescriptionTokens[i]);
  }
  EXPECT_EQ(kVirtualAdapterNameTokens[12], "hyper-v");
  // The description token is a longer phrase than the name token, so a description that merely
  // contains "Hyper-V" is not enough to exclude an adapter.
  EXPECT_EQ(kVirtualAdapterDescriptionTokens[12], "hyper-v virtual ethernet");
  EXPECT_EQ(kVirtualAdapterNameTokens.back(), "tun2socks");
}

TEST(AdapterTokens, TokenTestFoldsAsciiOnly) {
  EXPECT_TRUE(ContainsTokenNoCase("WireGuard Tunnel", "wireguard"));
  EXPECT_TRUE(ContainsTokenNoCase("x\xE6\x97\xA0\xE5\xBD\xB1y", "\xE6\x97\xA0\xE5\xBD\xB1"));
  EXPECT_FALSE(ContainsTokenNoCase("\xC3\x84thernet", "\xC3\xA4thernet"));  // Ä is not folded
  // An empty token has to match nothing. A plain substring search finds an empty text in every
  // string, which would turn every adapter into a virtual one.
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
  // Each row changes what decides the result. "Ethernet 3" and "Ethernet 2" differ in their
  // descriptions: "Hyper-V Virtual Ethernet" contains the token, "Hyper-V Virtual Switch
  // Extension" does not. The two Wi-Fi rows differ only in the up flag, and the loopback and tun0
  // rows carry a type that excludes them.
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
  // A null adapter counts as excluded, so a failed lookup by the caller cannot pass for a physical
  // adapter.
  EXPECT_TRUE(IsVirtualOrTunnelAdapter(nullptr));
}

TEST(DetectTunnelAdapters, FlagsForeignAndOwnTunnels) {
  FakePhysical f;
  f.net.AddAdapter(1, "lo-korvix", "", kIfTypeLoopback);
  f.net.AddAdapter(2, "eth0", "Intel");
  // The flags start with the opposite of the expected values, so the checks below prove that the
  // call writes both of them.
  bool tunnel = false, own = true;
  ASSERT_TRUE(DetectTunnelAdapters(f.env, &tunnel, &own));
  EXPECT_TRUE(tunnel);  // by its name
  EXPECT_FALSE(own);    // a loopback adapter never counts as the own tunnel
  // Renaming the loopback adapter removes the only match so far, so the next result has to come
  // from the new adapter.
  f.net.adapters.front().name = "lo";

  // This one is found by its type. Its name lacks the "Korvix-" beginning of the own tunnel, so it
  // counts as foreign.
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

  // Both flags were true after the previous call. A failed listing must clear them as well as
  // return false, or a caller would read stale answers.
  f.net.adapters_error = korvix::Error::New("listing failed");
  EXPECT_FALSE(DetectTunnelAdapters(f.env, &tunnel, &own));
  EXPECT_FALSE(tunnel);
  EXPECT_FALSE(own);
}

TEST(DetectTunnelAdapters, InterfacesWithoutIpAreNoAdapters) {
  // Windows' interface table also holds filter modules and WAN miniports, some of them "up" and
  // of the tunnel type; the adapter list leaves them out, and so must the tunnel check, or the
  // system resolver would never be allowed again.
  FakePhysical f;
  f.net.AddAdapter(2, "Ethernet", "Intel");
  f.net.AddAdapter(7, "WAN Miniport (IKEv2)", "WAN Miniport (IKEv2)", kIfTypeTunnel);
  // Without an IPv4 and an IPv6 metric the entry has no IP on it. That alone must keep it out,
  // because its type would otherwise flag it as a tunnel.
  f.net.adapters.back().metric_v4.reset();
  f.net.adapters.back().metric_v6.reset();
  bool tunnel = true, own = true;
  ASSERT_TRUE(DetectTunnelAdapters(f.env, &tunnel, &own));
  EXPECT_FALSE(tunnel);
  EXPECT_FALSE(own);
}

// Two wired adapters, a Wi-Fi, a tunnel holding the best default route, and a virtual switch.
struct EgressNet : FakePhysical {
  // With route and interface metric added up, eth1 and eth0 both cost 25 + 10 = 35, while the
  // tunnel and the virtual switch cost 0. A choice by metric alone would therefore take one of the
  // two that must be left out.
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
  // Four default routes exist, but only those of adapters 7 and 5 become candidates. They come in
  // table order, so index 7 is first here; sorting shows only in the calls below.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].if_index, 7u);
  EXPECT_EQ(c[0].metric, 35u);  // route metric plus interface metric
  EXPECT_EQ(SelectEgressAdapter(f.env), 5u);
  // The second argument is an upper limit: asking for 3 gives the two there are, 1 gives the best
  // one, and 0 gives none.
  EXPECT_EQ(ListEgressInterfaces(f.env, 3), (std::vector<uint32_t>{5, 7}));
  EXPECT_EQ(ListEgressInterfaces(f.env, 1), (std::vector<uint32_t>{5}));
  EXPECT_TRUE(ListEgressInterfaces(f.env, 0).empty());
}

TEST(Egress, AnAdapterWithTwoDefaultRoutesIsListedOnce) {
  EgressNet f;
  // The new route costs 1 + 10 = 11, so adapter 7 now beats adapter 5 with its 35. The candidate
  // list has one entry per route, three in all, and the interface list keeps each adapter once, at
  // its best place.
  f.net.AddRoute("0.0.0.0/0", "192.168.1.2", 7, 1);
  EXPECT_EQ(ListEgressCandidates(f.env, false).size(), 3u);
  EXPECT_EQ(ListEgressInterfaces(f.env, 3), (std::vector<uint32_t>{7, 5}));
}

TEST(Egress, NoPhysicalDefaultRouteGivesNothing) {
  EgressNet f;
  // This leaves the default routes of the tunnel and the virtual switch, neither of which may
  // serve as a fallback.
  std::erase_if(f.net.routes, [](const platform::Route& r) {
    return r.interface_index == 5 || r.interface_index == 7;
  });
  // An on-link route through eth0 is no default route, so it does not make eth0 an egress adapter.
  f.net.AddRoute("10.10.0.0/24", "", 5, 0);
  EXPECT_EQ(SelectEgressAdapter(f.env), 0u);
  EXPECT_TRUE(ListEgressInterfaces(f.env, 3).empty());

  EgressNet g;
  // An unreadable route table gives the same 0 as a table without a usable route.
  g.net.routes_error = korvix::Error::New("table unreadable");
  EXPECT_EQ(SelectEgressAdapter(g.env), 0u);
}

TEST(SelectPeerRoute, DefaultRoutesCompeteAloneThenMetricPrefixIndex) {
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
  // The rules apply in this order: a default route goes before any other, then the lower metric,
  // the longer prefix and the lower index. In the third case the /32 of metric 5 beats the /48 of
  // metric 9, the reverse of a normal longest-prefix lookup.
  const Case cases[] = {
      {"a default of metric 50 beats an on-link /64 of metric 10",
       {{3, "::/0", 50}, {4, "2001:db8:5::/64", 10}},
       3},
      {"two defaults: lower metric", {{3, "::/0", 30}, {4, "::/0", 20}}, 4},
      {"no default: lower metric before a longer prefix",
       {{3, "2001:db8::/32", 5}, {4, "2001:db8:5::/48", 9}},
       3},
      {"no default, equal metric: longer prefix",
       {{3, "2001:db8::/32", 9}, {4, "2001:db8:5::/48", 9}},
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
  // The adapter has an IPv6 default route but only an IPv4 address, so there is no source address
  // to reach an IPv6 peer from.
  f.net.AddRoute("::/0", "", 3, 1);
  EXPECT_EQ(SelectPeerRoute(f.env, Ip("2001:db8::1")), 0u);
}

// eth0 (index 2) holds the physical default route; a tunnel holds a better one. Exclude routes
// are written on Windows only, so these run over Windows' tables.
struct ExcludeNet : FakePhysical {
  // Without tunnels eth0 wins by metric, 100 against 200. Both physical adapters have an on-link
  // /24 and a gateway, so tests can move a peer between them or take one gateway away.
  ExcludeNet() : FakePhysical(platform::fake::TableFlavour::kWindows) {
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
  // The peer's rows of the exclude-route shape, as "via <hop> if <index>".
  std::vector<std::string> ExcludeRows(const char* peer) {
    std::vector<std::string> out;
    for (const platform::Route& r : net.routes) {
      // A row counts only if it is a /32 for the peer with metric 1 and the netmgmt protocol. A
      // host route with any other metric is passed over.
      if (r.destination.address != Ip(peer) || r.destination.length != 32 || r.metric != 1 ||
          r.protocol != platform::kRouteProtocolNetmgmt)
        continue;
      out.push_back("via " + (r.next_hop.IsUnspecified() ? "link" : r.next_hop.ToString()) +
                    " if " + std::to_string(r.interface_index));
    }
    return out;
  }
};

using Rows = std::vector<std::string>;

TEST(EnsureExcludeRoute, PinsThePeerToTheGatewayOnceAndKeepsIt) {
  ExcludeNet f;
  // Asking again for the same adapter must change nothing, so callers may repeat the call for each
  // new socket to a peer.
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  EXPECT_EQ(f.net.log, (Rows{"add 203.0.113.9/32 via 10.10.0.1 if 2"}));
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  EXPECT_EQ(f.net.log.size(), 1u);  // already there: nothing deleted, the add finds it
  EXPECT_EQ(f.ExcludeRows("203.0.113.9"), (Rows{"via 10.10.0.1 if 2"}));
}

TEST(EnsureExcludeRoute, ReplacesThePeersRowsOnOtherAdaptersWhoeverMadeThem) {
  ExcludeNet f;
  // A row an earlier run left on eth1: this run never made it, and still replaces it.
  f.net.AddRoute("203.0.113.9/32", "192.168.7.1", 6, 1, platform::kRouteProtocolNetmgmt);
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  // The old row is deleted before the new one is added. If it stayed, two /32 rows of metric 1
  // would compete for the same peer.
  EXPECT_EQ(f.net.log, (Rows{"delete 203.0.113.9/32 via 192.168.7.1 if 6",
                             "add 203.0.113.9/32 via 10.10.0.1 if 2"}));
  EXPECT_EQ(f.ExcludeRows("203.0.113.9"), (Rows{"via 10.10.0.1 if 2"}));

  // Failover to eth1, whose default is worse but of the same prefix: the row moves with it.
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 6, Ip("203.0.113.9")));
  EXPECT_EQ(f.ExcludeRows("203.0.113.9"), (Rows{"via 192.168.7.1 if 6"}));
  // A row on the wanted adapter is never deleted, even when its gateway has moved.
  f.net.routes[3].next_hop = Ip("192.168.7.254");
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 6, Ip("203.0.113.9")));
  EXPECT_EQ(f.ExcludeRows("203.0.113.9"), (Rows{"via 192.168.7.1 if 6", "via 192.168.7.254 if 6"}));
}

TEST(EnsureExcludeRoute, TheNextHopIsTheAdaptersGatewayElseTheRouteThroughIt) {
  ExcludeNet f;
  // On eth0's own subnet the peer still goes through eth0's first gateway.
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("10.10.0.77")));
  EXPECT_EQ(f.ExcludeRows("10.10.0.77"), (Rows{"via 10.10.0.1 if 2"}));
  // eth1 without a gateway: the best route through it decides, on the link here.
  std::erase_if(f.net.routes, [](const platform::Route& r) {
    return r.interface_index == 6 && r.destination.length == 0;
  });
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 6, Ip("192.168.7.50")));
  EXPECT_EQ(f.ExcludeRows("192.168.7.50"), (Rows{"via link if 6"}));
  // The LUID of the row is the adapter's (Windows takes the interface by it).
  EXPECT_EQ(f.net.routes.back().interface_id, f.net.IdOf(6));
}

TEST(EnsureExcludeRoute, APeerThatAnotherAdapterReachesMoreSpecificallyIsNotPinned) {
  ExcludeNet f;
  // On eth1's link while eth0 is asked for: never pinned to eth0's gateway.
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 2, Ip("192.168.7.50")));
  // A static route of eth1 for a whole network is more specific than eth0's default.
  f.net.AddRoute("198.51.100.0/24", "192.168.7.254", 6, 0);
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 2, Ip("198.51.100.3")));
  // So is the user's own host route through eth1 (metric 5: not an exclude route); it stays.
  f.net.AddRoute("203.0.113.9/32", "192.168.7.1", 6, 5, platform::kRouteProtocolNetmgmt);
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  // A refusal comes before any change: the log holds neither an add nor a delete, even after three
  // calls.
  EXPECT_TRUE(f.net.log.empty());
}

TEST(EnsureExcludeRoute, FailsWhenTheRouteCannotBeMadeOrDoesNotWin) {
  struct Case {
    const char* what;
    void (*setup)(ExcludeNet&);
    bool want;
    size_t rows;
  };
  // The rows column shows what is left behind. When the check after the add fails, the result is
  // false but the new row stays, hence 1; when no row could be made, it is 0.
  const Case cases[] = {
      {"creation refused",
       [](ExcludeNet& f) { f.net.add_error = korvix::Error::System("create", 5, "denied"); }, false,
       0},
      {"an equal row already there counts as present",
       [](ExcludeNet& f) {
         f.net.AddRoute("203.0.113.9/32", "10.10.0.1", 2, 1, platform::kRouteProtocolNetmgmt);
         // An error of kind kExists is the one add error that still leads to success, because the
         // wanted row is in place.
         f.net.add_error = korvix::Error::New("exists", korvix::ErrorKind::kExists);
       },
       true, 1},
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
    EXPECT_EQ(f.ExcludeRows("203.0.113.9").size(), c.rows) << c.what;
  }
}

TEST(EnsureExcludeRoute, ChangesForOnePeerHoldThatPeersLockOnly) {
  ExcludeNet f;
  int adds = 0;
  // The hook runs in the middle of the add, which is the moment the locks have to be held.
  f.net.on_add = [&](const platform::HostRoute& route) {
    ++adds;
    auto mine = f.env.route_locks.PeerLock(route.destination);
    EXPECT_FALSE(mine->try_lock()) << "another call could replace this peer's route now";
    auto other = f.env.route_locks.PeerLock(Ip("203.0.113.200"));
    ASSERT_TRUE(other->try_lock());
    // The lock must be released here, because the second call below runs this hook again and has
    // to find it free.
    other->unlock();
  };
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  ASSERT_TRUE(EnsureExcludeRoute(f.env, 6, Ip("203.0.113.9")));
  // Without this count the test would also pass if the hook never ran. The second call asks for
  // another adapter, so it has to add a row too.
  EXPECT_EQ(adds, 2);
}

TEST(EnsureExcludeRoute, RefusesIPv6AndIndexZeroWithoutTouchingAnything) {
  ExcludeNet f;
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 2, Ip("2001:db8::1")));
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 0, Ip("203.0.113.9")));
  EXPECT_TRUE(f.net.log.empty());
  // Both refusals come before the route lookup, so not even a read of the table takes place.
  EXPECT_TRUE(f.net.best_route_calls.empty());
}

TEST(EnsureExcludeRoute, WhereNoRoutesAreWrittenItOnlyChecksTheAdaptersRoute) {
  ExcludeNet f;
  f.net.writes_host_routes = false;
  EXPECT_TRUE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  std::erase_if(f.net.routes, [](const platform::Route& r) { return r.interface_index == 2; });
  EXPECT_FALSE(EnsureExcludeRoute(f.env, 2, Ip("203.0.113.9")));
  EXPECT_TRUE(f.net.log.empty());
  // Each call makes one lookup, limited to adapter 2, and the answer is the result. The first
  // finds eth0's default route; the second finds nothing, as its routes are gone.
  EXPECT_EQ(f.net.best_route_calls, (std::vector<uint32_t>{2, 2}));
}

TEST(DescribeAdapter, NamesTheAdapterSafely) {
  FakePhysical f;
  // With an empty name the description is used. The equals sign, the control byte and both bytes
  // of the accented letter each become an underscore, and the text is cut after 48 characters,
  // which leaves a space at the end.
  f.net.AddAdapter(4, "", "Intel=Pro\x01 \xC3\xA9 1000 with a very long description text here");
  EXPECT_EQ(DescribeAdapter(f.env, 4),
            "ifIndex=4 ifType=6 name=Intel_Pro_ __ 1000 with a very long description ");
  // An unknown index still gives its number, while 0, which stands for no adapter, gives an empty
  // text.
  EXPECT_EQ(DescribeAdapter(f.env, 5), "ifIndex=5");
  EXPECT_EQ(DescribeAdapter(f.env, 0), "");
}

}  // namespace
}  // namespace korvix_engine::network
