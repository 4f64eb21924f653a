/*
 * Checks the order of the bind steps, the failure kinds and the time budget of the protected
 * connect. Most tests run on BindNet, whose fake sockets follow a script: an entry in connects,
 * keyed by "address:port", gives the error and the milliseconds the attempt takes on the fake
 * clock. Each opened socket leaves a record with its source, interface, budget and closed flag,
 * which stays readable after the socket is gone. The SystemBinding tests at the end use the real
 * system backends over loopback instead.
 */
#include "engine_plugin/network/bound_socket.h"

#include <gtest/gtest.h>

#include "engine_plugin/network/physical_test_env.h"
#include "korvix/platform/loopback_tcp.h"
#include "korvix/platform/tcp_listener.h"

namespace korvix_engine::network {
namespace {

using platform::IpEndpoint;
using testing::FakePhysical;
using testing::Ip;

// eth0 (index 2, IPv4 and IPv6) with default routes, and a tunnel with a better one.
struct BindNet : FakePhysical {
  // For both families the tunnel's default route has metric 1 and eth0's has 100. A bind that
  // followed the plain table would end up on adapter 9, so a 2 in a record shows that the tunnel
  // was passed over.
  BindNet() {
    net.AddAdapter(2, "eth0", "");
    net.AddAddress(2, "10.10.0.2/24");
    net.AddAddress(2, "2001:db8:10::2/64");
    net.AddRoute("10.10.0.0/24", "", 2, 0);
    net.AddRoute("0.0.0.0/0", "10.10.0.1", 2, 100);
    net.AddRoute("::/0", "2001:db8:10::1", 2, 100);
    net.AddAdapter(9, "ktun0", "", platform::kIfTypeTunnel);
    net.AddAddress(9, "172.19.0.1/30");
    net.AddRoute("0.0.0.0/0", "", 9, 1);
    net.AddRoute("::/0", "", 9, 1);
  }
  std::unique_ptr<platform::PhysicalSocket> Socket(platform::AddressFamily family) {
    return sockets.Open(family, platform::SocketType::kStream).value();
  }
};

IpEndpoint Endpoint(const char* ip, uint16_t port) { return IpEndpoint{Ip(ip), port}; }

TEST(BindSocketToPhysical, IPv4PinsThePeerThenBindsTheSourceAndTheInterface) {
  BindNet f;
  auto s = f.Socket(platform::AddressFamily::kIPv4);
  ASSERT_TRUE(BindSocketToPhysical(f.env, *s, 2, Ip("203.0.113.5")));
  const auto& rec = *f.sockets.opened().front();
  // Both halves of the bind are checked: the interface option keeps the traffic on eth0, and the
  // source is eth0's own address, not the tunnel's 172.19.0.1.
  EXPECT_EQ(rec.outgoing_interface, 2u);
  ASSERT_TRUE(rec.source.has_value());
  EXPECT_EQ(rec.source->ToString(), "10.10.0.2");
  // Windows pins the peer first; Linux writes no route (the bound device is enough).
  const std::vector<std::string> pinned{"add 203.0.113.5/32 via 10.10.0.1 if 2"};
  EXPECT_EQ(f.net.log, f.net.writes_host_routes ? pinned : std::vector<std::string>{});
}

TEST(BindSocketToPhysical, IPv6BindsWithoutAnExcludeRoute) {
  BindNet f;
  auto s = f.Socket(platform::AddressFamily::kIPv6);
  // No index is given, so this also covers the choice of the adapter. For IPv6 that is
  // SelectPeerRoute, which skips the tunnel in spite of its better default route.
  ASSERT_TRUE(BindToEgressInterface(f.env, *s, Ip("2001:db8:99::1")).ok());
  const auto& rec = *f.sockets.opened().front();
  EXPECT_EQ(rec.outgoing_interface, 2u);
  EXPECT_EQ(rec.source->ToString(), "2001:db8:10::2");
  EXPECT_TRUE(f.net.log.empty());
}

TEST(BindSocketToPhysical, EachFailingStepFailsTheBind) {
  struct Case {
    const char* what;
    void (*setup)(BindNet&);
    bool bound_source;
    bool windows_only = false;  // exclude routes are written on Windows only
  };
  // bound_source is false in every row. The source is the last thing to be set, so whichever step
  // fails, the record must not show one.
  const Case cases[] = {
      {"exclude route refused, before any bind",
       [](BindNet& f) { f.net.add_error = korvix::Error::System("create", 5, "denied"); }, false,
       true},
      {"no route through the adapter",
       [](BindNet& f) { f.net.best_route_error = korvix::Error::New("no route"); }, false},
      {"local bind fails",
       [](BindNet& f) { f.sockets.bind_error = korvix::Error::System("bind", 98, "in use"); },
       false},
      {"outgoing interface refused",
       [](BindNet& f) {
         f.sockets.outgoing_interface_error = korvix::Error::System("opt", 1, "denied");
       },
       false},
  };
  for (const Case& c : cases) {
    BindNet f;
    // Where no host routes are written no add takes place, so the scripted add error could not
    // make the bind fail.
    if (c.windows_only && !f.net.writes_host_routes) continue;
    c.setup(f);
    auto s = f.Socket(platform::AddressFamily::kIPv4);
    EXPECT_FALSE(BindSocketToPhysical(f.env, *s, 2, Ip("203.0.113.5"))) << c.what;
    EXPECT_EQ(f.sockets.opened().front()->source.has_value(), c.bound_source) << c.what;
    // The same failure seen through BindToInterface: the plain false becomes the kind
    // "bindFailed", whichever step was the cause.
    const korvix::Error e = BindToInterface(f.env, *s, Ip("203.0.113.5"), 2);
    EXPECT_EQ(e.message(), "bindFailed") << c.what;
  }
}

TEST(BindToInterface, IndexZeroIsUnavailableAndLeavesTheSocketAlone) {
  BindNet f;
  auto s = f.Socket(platform::AddressFamily::kIPv4);
  // Index 0 is caught before the socket or the route table is used, which the two checks below
  // confirm. It has its own kind, so callers can tell a missing adapter from a bind that went
  // wrong.
  EXPECT_EQ(BindToInterface(f.env, *s, Ip("203.0.113.5"), 0).message(), "interfaceUnavailable");
  EXPECT_FALSE(f.sockets.opened().front()->source.has_value());
  EXPECT_TRUE(f.net.best_route_calls.empty());

  // With empty tables both ways of finding an IPv4 adapter give 0, the tunnel-free lookup and the
  // best default route.
  FakePhysical none;  // no physical adapter at all
  auto t = none.sockets.Open(platform::AddressFamily::kIPv4, platform::SocketType::kStream).value();
  EXPECT_EQ(BindToEgressInterface(none.env, *t, Ip("203.0.113.5")).message(),
            "interfaceUnavailable");
}

// A loopback peer (a local stand-in of a service) is reached over loopback whatever the tunnel:
// no adapter, no source address and no exclude route are involved.
TEST(BindToInterface, LoopbackPeersAreLeftUnbound) {
  BindNet f;
  for (const char* ip : {"127.0.0.1", "127.1.2.3", "::1"}) {
    SCOPED_TRACE(ip);
    auto s = f.Socket(Ip(ip).family);
    EXPECT_TRUE(BindToEgressInterface(f.env, *s, Ip(ip)).ok());
    EXPECT_TRUE(BindToInterface(f.env, *s, Ip(ip), 2).ok());
    EXPECT_FALSE(f.sockets.opened().back()->source.has_value());
    EXPECT_EQ(f.sockets.opened().back()->outgoing_interface, 0u);
  }
  EXPECT_TRUE(f.net.log.empty());
  EXPECT_TRUE(f.net.best_route_calls.empty());
}

TEST(ConnectBoundSocket, WithoutThePhysicalFlagNothingIsBoundOrRouted) {
  BindNet f;
  // The attempt succeeds and moves the clock by 17 ms, which is the value the call has to return.
  f.sockets.connects["203.0.113.5:443"] = {korvix::Error(), 17};
  auto ms = ConnectBoundSocket(f.env, Endpoint("203.0.113.5", 443), 1000, false);
  ASSERT_TRUE(ms.ok()) << ms.error().message();
  EXPECT_EQ(*ms, 17u);
  EXPECT_TRUE(f.net.log.empty());
  EXPECT_TRUE(f.net.best_route_calls.empty());
  EXPECT_EQ(f.sockets.opened().front()->outgoing_interface, 0u);
  // The caller never sees the socket, so it has to be closed by the time the call returns, on
  // success as well as on failure.
  EXPECT_TRUE(f.sockets.opened().front()->closed);
}

TEST(ConnectBoundSocket, ConnectFailuresMapToTheirKinds) {
  struct Case {
    korvix::Error error;
    const char* kind;
  };
  // The kind of the error decides, not its system code: the two time-outs give the same result
  // with and without a code. In the last row the marker is only the cause of another error, so the
  // test for it must look through the chain.
  const Case cases[] = {
      {korvix::Error::System("connect", 111, "refused"), "connect"},
      {korvix::Error::New("connect: timed out", korvix::ErrorKind::kTimeout), "timedOut"},
      {korvix::Error::System("connect", 110, "timed out", korvix::ErrorKind::kTimeout), "timedOut"},
      {korvix::Error::WithCause("poll: bad", platform::SocketWaitFailed()), "select"},
  };
  for (const Case& c : cases) {
    BindNet f;
    f.sockets.connects["203.0.113.5:80"] = {c.error, 3};
    auto ms = ConnectBoundSocket(f.env, Endpoint("203.0.113.5", 80), 1000, true);
    ASSERT_FALSE(ms.ok());
    EXPECT_EQ(ms.error().message(), c.kind) << c.error.message();
    EXPECT_TRUE(f.sockets.opened().front()->closed);
  }
  BindNet f;
  // Opening fails before an adapter is chosen, so the result is "socket" even though the physical
  // flag is set.
  f.sockets.open_error = korvix::Error::System("socket", 24, "too many");
  EXPECT_EQ(ConnectBoundSocket(f.env, Endpoint("203.0.113.5", 80), 1000, true).error().message(),
            "socket");
}

// A resolver that returns fixed addresses, as name resolution would.
HostResolver Fixed(std::vector<IpEndpoint> addresses) {
  // The list is captured by value, because the resolver outlives the argument it was made from.
  // Host and port are ignored, so each endpoint must carry the port it is to be reached on.
  return [addresses](const std::string&, uint16_t, uint64_t, uint32_t,
                     bool) -> korvix::Result<std::vector<IpEndpoint>> { return addresses; };
}

TEST(ProtectedTcpConnect, ReturnsTheTimeOfTheAttemptThatSucceeded) {
  BindNet f;
  f.sockets.connects["203.0.113.5:443"] = {korvix::Error::System("connect", 111, "refused"), 40};
  f.sockets.connects["203.0.113.6:443"] = {korvix::Error(), 25};
  auto ms =
      ProtectedTcpConnect(f.env, "svc", 443, 5000, true,
                          Fixed({Endpoint("203.0.113.5", 443), Endpoint("203.0.113.6", 443)}));
  ASSERT_TRUE(ms.ok()) << ms.error().message();
  // The refused attempt took 40 ms and the good one 25. The result is 25, not 65, because each
  // attempt is timed on its own.
  EXPECT_EQ(*ms, 25u);
  for (const auto& rec : f.sockets.opened()) EXPECT_TRUE(rec->closed);
}

TEST(ProtectedTcpConnect, EachAttemptMayUseAllTheTimeLeftAndTheLastFailureCounts) {
  BindNet f;
  const korvix::Error timeout =
      korvix::Error::New("connect: timed out", korvix::ErrorKind::kTimeout);
  const korvix::Error refused = korvix::Error::System("connect", 111, "refused");
  // The scripted times shrink the budget from attempt to attempt: 6000, then 6000 - 1000 = 5000,
  // then 5000 - 500 = 4500. The time left is not split among the remaining addresses.
  f.sockets.connects["203.0.113.5:443"] = {refused, 1000};
  f.sockets.connects["203.0.113.6:443"] = {refused, 500};
  f.sockets.connects["203.0.113.7:443"] = {refused, 1};
  auto ms = ProtectedTcpConnect(f.env, "svc", 443, 6000, true,
                                Fixed({Endpoint("203.0.113.5", 443), Endpoint("203.0.113.6", 443),
                                       Endpoint("203.0.113.7", 443)}));
  ASSERT_FALSE(ms.ok());
  // There is still time on the clock after the third attempt, so the result is the last refusal
  // and not a time-out.
  EXPECT_EQ(ms.error().message(), "connect");
  const auto opened = f.sockets.opened();
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0]->budget.count(), 6000);
  EXPECT_EQ(opened[1]->budget.count(), 5000);
  EXPECT_EQ(opened[2]->budget.count(), 4500);

  // When the time is gone before the next address, the result is a time-out.
  BindNet g;
  // The first attempt times out and uses up the whole 400 ms. The loop then finds nothing left and
  // stops, so the second address never gets a socket.
  g.sockets.connects["203.0.113.5:443"] = {timeout, 0};
  auto late =
      ProtectedTcpConnect(g.env, "svc", 443, 400, true,
                          Fixed({Endpoint("203.0.113.5", 443), Endpoint("203.0.113.6", 443)}));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().message(), "timedOut");
  EXPECT_EQ(g.sockets.opened().size(), 1u);
}

TEST(ProtectedTcpConnect, ClampsTheTimeout) {
  // The fake clock stands still between setting the deadline and connecting, so the recorded
  // budget is exactly the clamped timeout. Nothing is resolved or bound, as the host is a literal
  // and the physical flag is off.
  for (auto [given, want] : {std::pair{0, 1}, {-5, 1}, {120000, 60000}, {2500, 2500}}) {
    BindNet f;
    auto ms = ProtectedTcpConnect(f.env, "203.0.113.5", 80, given, false);
    ASSERT_TRUE(ms.ok()) << given;
    EXPECT_EQ(f.sockets.opened().front()->budget.count(), want) << given;
  }
}

TEST(ProtectedTcpConnect, LiteralsOnlyUntilNamesCanBeResolvedOutsideTheTunnel) {
  BindNet f;
  EXPECT_EQ(ProtectedTcpConnect(f.env, "api.example", 443, 1000, true).error().message(),
            "resolve");
  // 256 does not fit into an IPv4 octet, so this is no address literal and fails just as a name
  // does.
  EXPECT_EQ(ProtectedTcpConnect(f.env, "10.0.0.256", 443, 1000, true).error().message(), "resolve");
  // Both failures come from the resolver, which runs before a socket is opened.
  EXPECT_TRUE(f.sockets.opened().empty());
  auto v6 = ProtectedTcpConnect(f.env, "2001:db8:99::1", 443, 1000, true);
  ASSERT_TRUE(v6.ok()) << v6.error().message();
  EXPECT_EQ(f.sockets.opened().back()->peer->ToString(), "[2001:db8:99::1]:443");
  EXPECT_EQ(f.sockets.opened().back()->outgoing_interface, 2u);

  // The library is started before the host is looked at, so a valid literal fails with "wsa" as
  // well.
  f.sockets.startup_error = korvix::Error::System("WSAStartup", 10091, "not ready");
  EXPECT_EQ(ProtectedTcpConnect(f.env, "10.0.0.1", 443, 1000, true).error().message(), "wsa");
}

}  // namespace
}  // namespace korvix_engine::network

namespace korvix_engine::network {
namespace {

// The system backends themselves: the route lookup through one adapter, the source bind and
// the outgoing-interface option, on the loopback adapter (no route is written).
TEST(SystemBinding, BindsAndConnectsThroughTheLoopbackAdapter) {
  auto adapters = platform::SystemRouteTable().Adapters();
  ASSERT_TRUE(adapters.ok()) << adapters.error().message();
  // 0 is no valid interface index, so it can mark that nothing was found. If several loopback
  // adapters are listed, the last one is used.
  uint32_t lo = 0;
  for (const platform::Adapter& a : *adapters) {
    if (a.if_type == platform::kIfTypeLoopback) lo = a.index;
  }
  if (lo == 0) GTEST_SKIP() << "no loopback adapter listed";
  auto route = platform::SystemPhysicalRoutes().BestRoute(Ip("127.0.0.1"), lo);
  if (!route.ok()) {
    GTEST_SKIP() << "no route to 127.0.0.1 through the loopback adapter here (Wine's route "
                    "table lists none, and its GetBestRoute2 is a stub): "
                 << route.error().message();
  }
  EXPECT_EQ(route->interface_index, lo);
  // The source comes from the lookup itself and is used for the bind below, as
  // BindSocketToPhysical does it.
  EXPECT_EQ(route->source.ToString(), "127.0.0.1");

  auto listener = platform::ListenLoopback();
  ASSERT_TRUE(listener.ok());
  auto socket = platform::SystemPhysicalSockets().Open(platform::AddressFamily::kIPv4,
                                                       platform::SocketType::kStream);
  ASSERT_TRUE(socket.ok()) << socket.error().message();
  ASSERT_TRUE((*socket)->BindSource(route->source).ok());
  const korvix::Error opt = (*socket)->SetOutgoingInterface(lo);
  ASSERT_TRUE(opt.ok()) << opt.message();
  const korvix::Error c =
      (*socket)->Connect(IpEndpoint{Ip("127.0.0.1"), (*listener)->Port()}, std::chrono::seconds(5));
  ASSERT_TRUE(c.ok()) << c.message();
  auto accepted = (*listener)->Accept();
  ASSERT_TRUE(accepted.ok());
  auto local = (*socket)->LocalEndpoint();
  ASSERT_TRUE(local.ok());
  ASSERT_TRUE((*accepted)->Peer());
  // The listener must see the port that the bound socket has locally, which proves that the
  // accepted connection is this one.
  EXPECT_EQ((*accepted)->Peer()->port, local->port);
}

// A refused connect is reported as soon as the system knows it (a wait that misses it runs out
// of time instead), and never as a time-out.
TEST(SystemBinding, ARefusedConnectFailsAtOnceAsAConnectFailure) {
  uint16_t closed = 0;
  {
    auto listener = platform::ListenLoopback();
    ASSERT_TRUE(listener.ok());
    closed = (*listener)->Port();
  }
  auto socket = platform::SystemPhysicalSockets().Open(platform::AddressFamily::kIPv4,
                                                       platform::SocketType::kStream);
  ASSERT_TRUE(socket.ok()) << socket.error().message();
  const korvix::Error e =
      (*socket)->Connect(IpEndpoint{Ip("127.0.0.1"), closed}, std::chrono::seconds(20));
  ASSERT_FALSE(e.ok());
  EXPECT_STREQ(ConnectFailureKind(e), "connect") << e.message();
  // The loopback helper has to reach the same verdict about the closed port.
  EXPECT_FALSE(platform::LoopbackAccepts(closed, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace korvix_engine::network
