/*
 * Runs ResolvePhysical on a scripted machine and checks which resolvers are asked, in what order
 * and with what waits, and when a lookup fails instead of going to the system resolver. The
 * fixture passes in two fake stages that log their calls; a stage without a scripted answer
 * advances the fake clock by its whole wait, so deadlines run out without real waiting. Tests
 * script adapters, servers and answers first, then call Run and read the logs. The last two call
 * EgressDnsServers and ResolveDoh directly.
 */
#include "engine_plugin/network/resolver.h"

#include <gtest/gtest.h>

#include <map>

#include "engine_plugin/network/physical_test_env.h"

namespace korvix_engine::network {
namespace {

using platform::IpAddress;
using testing::FakePhysical;
using testing::Ip;

uint32_t V4(const char* text) {
  const IpAddress ip = Ip(text);
  return (uint32_t{ip.bytes[0]} << 24) | (uint32_t{ip.bytes[1]} << 16) |
         (uint32_t{ip.bytes[2]} << 8) | ip.bytes[3];
}

// A machine with one Ethernet adapter (index 2) behind a default route, and scripted stages:
// every server is silent (using its whole wait) unless it has an answer.
class Resolve : public ::testing::Test {
 protected:
  struct UdpCall {
    std::string server;
    std::string host;
    uint16_t id;
    uint32_t timeout;
    uint32_t if_index;
  };

  // The default route through adapter 2 is what makes it the egress adapter when Run passes index
  // 0. The lambdas read the fixture's fields at call time, so a test may set answers after SetUp.
  void SetUp() override {
    f_.net.AddAdapter(2, "Ethernet", "Intel(R) Ethernet");
    f_.net.AddAddress(2, "192.168.1.2/24");
    f_.net.AddRoute("0.0.0.0/0", "192.168.1.1", 2, 10);
    stages_.udp = [this](PhysicalEnv&, const IpAddress& server, uint32_t if_index,
                         const std::string& host, uint16_t id, uint32_t timeout) {
      udp_.push_back({server.ToString(), host, id, timeout, if_index});
      auto it = udp_answers_.find(server.ToString());
      if (it != udp_answers_.end()) return it->second;
      f_.clock.Advance(timeout);
      return std::vector<uint32_t>{};
    };
    stages_.doh = [this](PhysicalEnv&, const std::string& host, uint32_t budget,
                         uint32_t) -> Result<std::vector<uint32_t>> {
      doh_budgets_.push_back(budget);
      doh_hosts_.push_back(host);
      // An answer leaves the clock alone; silence costs the whole budget and returns an empty
      // success, which sends the resolver on to UDP.
      if (!doh_answer_.empty()) return doh_answer_;
      f_.clock.Advance(budget);
      return std::vector<uint32_t>{};
    };
  }

  void AdapterDns(uint32_t index, std::vector<const char*> servers) {
    platform::AdapterDnsServers entry{index, {}};
    for (const char* s : servers) entry.servers.push_back(Ip(s));
    f_.dns.entries.push_back(entry);
  }
  void OwnTunnelUp() { f_.net.AddAdapter(9, "Korvix-0123456789abcdef0123", "Korvix Tunnel"); }
  void ForeignTunnelUp() { f_.net.AddAdapter(8, "Corp", "WireGuard Tunnel"); }

  Result<std::vector<platform::IpEndpoint>> Run(const std::string& host, int32_t timeout = 5000,
                                                uint32_t if_index = 0) {
    return ResolvePhysical(f_.env, host, 443, timeout, if_index, &stages_);
  }

  FakePhysical f_;
  ResolverStages stages_;
  std::vector<UdpCall> udp_;
  std::map<std::string, std::vector<uint32_t>> udp_answers_;
  std::vector<uint32_t> doh_budgets_;
  std::vector<std::string> doh_hosts_;
  std::vector<uint32_t> doh_answer_;
};

TEST_F(Resolve, LiteralsAnswerWithoutAnyLookupEvenUnderAForeignTunnel) {
  ForeignTunnelUp();
  f_.dns.list_error = Error::New("must not be asked");
  for (const char* host : {"10.0.0.1", "2001:db8::1", "[2001:db8::1]"}) {
    auto r = Run(host);
    ASSERT_TRUE(r.ok()) << host;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].port, 443);
  }
  // Shaped like an IPv4 literal but not one the system converts.
  auto zero = Run("010.0.0.1");
  // Refused outright rather than sent out as a name: the log checks below cover this run too.
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "resolve");
  EXPECT_TRUE(udp_.empty());
  EXPECT_EQ(f_.dns.lists, 0);
}

TEST_F(Resolve, AlmostLiteralsAreQueriedAsNames) {
  udp_answers_["223.5.5.5"] = {V4("192.0.2.7")};
  for (const char* host : {"1.2.3", "256.1.1.1"}) {
    udp_.clear();
    auto r = Run(host);
    ASSERT_TRUE(r.ok()) << host;
    EXPECT_EQ((*r)[0].address, Ip("192.0.2.7"));
    ASSERT_FALSE(udp_.empty());
    EXPECT_EQ(udp_[0].host, host);
  }
}

TEST_F(Resolve, AdapterServersThenPublicResolversInOrderWithFollowingIds) {
  AdapterDns(2, {"192.168.1.1", "192.168.1.53"});
  udp_answers_["1.1.1.1"] = {V4("203.0.113.5"), V4("203.0.113.6")};
  auto r = Run("api.example.com.", 20000);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[1].address, Ip("203.0.113.6"));
  std::vector<std::string> order;
  for (const UdpCall& c : udp_) order.push_back(c.server);
  EXPECT_EQ(order, (std::vector<std::string>{"192.168.1.1", "192.168.1.53", "223.5.5.5",
                                             "1.12.12.12", "1.1.1.1"}));
  for (size_t i = 0; i < udp_.size(); ++i) {
    EXPECT_EQ(udp_[i].host, "api.example.com");  // trailing dot gone
    EXPECT_EQ(udp_[i].if_index, 2u);
    // The first id is not fixed here, only the step to the next; after 65535 comes 1, so wrapping
    // never yields 0.
    if (i > 0) {
      EXPECT_EQ(udp_[i].id, udp_[i - 1].id == 65535 ? 1 : udp_[i - 1].id + 1);
    }
  }
  EXPECT_TRUE(doh_budgets_.empty());  // no own tunnel: no DoH stage
}

TEST_F(Resolve, UdpWaitsAre1500Or400MsButNoMoreThanIsLeft) {
  struct Case {
    bool own_tunnel;
    int32_t timeout;
    std::vector<uint32_t> waits;  // one adapter server, four public ones
  };
  const Case cases[] = {
      {false, 60000, {1500, 1500, 1500, 1500, 1500}},
      // 5000 ms for five silent servers: the fourth gets what is left, the fifth is skipped.
      {false, 5000, {1500, 1500, 1500, 500}},
      {false, 300, {300}},
      {true, 20000, {400, 400, 400, 400, 400}},
  };
  for (const Case& c : cases) {
    // Keeps just the Ethernet adapter from SetUp, dropping a tunnel left by an earlier case. The
    // clock is not reset, as each run counts its deadline from its own start.
    f_.net.adapters.resize(1);
    if (c.own_tunnel) OwnTunnelUp();
    f_.dns.entries.clear();
    AdapterDns(2, {"192.168.1.1"});
    udp_.clear();
    auto r = Run("example.com", c.timeout);
    // No case can succeed: every server is silent, and the adapter's own server rules out the
    // system resolver even without a tunnel.
    EXPECT_FALSE(r.ok());
    std::vector<uint32_t> waits;
    for (const UdpCall& call : udp_) waits.push_back(call.timeout);
    EXPECT_EQ(waits, c.waits) << c.timeout << (c.own_tunnel ? " own tunnel" : "");
  }
}

TEST_F(Resolve, DohGoesFirstWhileTheOwnTunnelIsUpWithItsBudget) {
  OwnTunnelUp();
  struct Case {
    size_t servers;
    int32_t timeout;
    uint32_t budget;
  };
  // From 5000 ms, 2000 are kept back for UDP with two adapter servers, and 1600, four waits of 400
  // ms, with none. A short 1500 ms is halved, and 20000 ms stops at a ceiling of 8000.
  const Case cases[] = {{2, 5000, 3000}, {2, 1500, 750}, {2, 20000, 8000}, {0, 5000, 3400}};
  for (const Case& c : cases) {
    f_.dns.entries.clear();
    if (c.servers == 2) AdapterDns(2, {"192.168.1.1", "192.168.1.53"});
    doh_budgets_.clear();
    (void)Run("example.com", c.timeout);
    ASSERT_EQ(doh_budgets_.size(), 1u);
    EXPECT_EQ(doh_budgets_[0], c.budget) << c.servers << " servers, " << c.timeout << " ms";
  }
  doh_answer_ = {V4("198.51.100.1")};
  // The silent DoH runs above fell through to UDP and filled this log; it must start empty to show
  // that a DoH answer ends the lookup.
  udp_.clear();
  auto r = Run("example.com");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)[0].address, Ip("198.51.100.1"));
  EXPECT_TRUE(udp_.empty());
}

TEST_F(Resolve, FailsClosedWheneverATunnelCouldSeeTheSystemsQuestion) {
  f_.lookup.answers["example.com"] = {Ip("192.0.2.1")};
  // The underscore is outside the characters IsDnsName allows, so this name can go to no resolver
  // but the system's.
  f_.lookup.answers["my_host"] = {Ip("192.0.2.2")};
  struct Case {
    const char* what;
    std::function<void()> setup;
    const char* host;
    const char* expect;  // the error, or "" for the system's answer
  };
  const Case cases[] = {
      {"foreign tunnel", [&] { ForeignTunnelUp(); }, "example.com", "resolve"},
      {"own tunnel", [&] { OwnTunnelUp(); }, "example.com", "resolve"},
      {"adapter has servers", [&] { AdapterDns(2, {"192.168.1.1"}); }, "example.com", "resolve"},
      {"nothing else could answer", [] {}, "example.com", ""},
      {"not a DNS name, tunnel up", [&] { ForeignTunnelUp(); }, "my_host", "resolve"},
      {"not a DNS name, no tunnel", [] {}, "my_host", ""},
      {"adapters unreadable", [&] { f_.net.adapters_error = Error::New("x"); }, "example.com",
       "resolve"},
      {"servers unreadable", [&] { f_.dns.list_error = Error::New("x"); }, "example.com",
       "resolve"},
  };
  for (const Case& c : cases) {
    f_.net.adapters.resize(1);
    f_.net.adapters_error = Error();
    f_.dns.list_error = Error();
    f_.dns.entries.clear();
    f_.lookup.asked.clear();
    c.setup();
    auto r = Run(c.host);
    if (*c.expect) {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().message(), c.expect) << c.what;
      // The error alone would not show a leak: the system resolver could have been asked and its
      // answer dropped.
      EXPECT_TRUE(f_.lookup.asked.empty()) << c.what;
    } else {
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_EQ(f_.lookup.asked, std::vector<std::string>{c.host}) << c.what;
    }
  }
}

TEST_F(Resolve, NoEgressAdapterIsInterfaceUnavailable) {
  // The adapter stays, but without a default route index 0 leads to no egress adapter.
  f_.net.routes.clear();
  auto r = Run("example.com");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "interfaceUnavailable");
}

TEST_F(Resolve, ServersOfTheChosenAdapterElseOfEveryPhysicalAdapter) {
  f_.net.AddAdapter(3, "Wi-Fi", "Wireless");
  ForeignTunnelUp();
  AdapterDns(3, {"10.3.0.1", "fd00::1"});
  AdapterDns(8, {"10.8.0.1"});  // a tunnel's server is never asked
  std::vector<IpAddress> servers;
  // Adapter 2 has no entry yet, so the servers of the other physical adapters are taken; adapter 8
  // is left out as a tunnel.
  ASSERT_TRUE(EgressDnsServers(f_.env, 2, &servers));
  EXPECT_EQ(servers, std::vector<IpAddress>{Ip("10.3.0.1")});  // IPv4 only
  AdapterDns(2, {"192.168.1.1"});
  // Index 0 finds adapter 2 by the default route. Its own server now suffices, and the reused
  // vector must be overwritten, not appended to.
  ASSERT_TRUE(EgressDnsServers(f_.env, 0, &servers));
  EXPECT_EQ(servers, std::vector<IpAddress>{Ip("192.168.1.1")});
}

TEST_F(Resolve, EveryDohPeerRunsToTheRunsOwnDeadline) {
  const Error silent = Error::New("connect: timed out", ErrorKind::kTimeout);
  for (const auto& r : f_.env.public_resolvers) f_.sockets.connects[r.ipv4 + ":443"] = {silent, 0};
  auto answer = ResolveDoh(f_.env, "example.com", 4000, 2);
  // Failure of all peers is an empty success, so that ResolvePhysical can go on to UDP.
  ASSERT_TRUE(answer.ok());
  EXPECT_TRUE(answer->empty());
  std::vector<int64_t> waits;
  for (const auto& record : f_.sockets.opened()) waits.push_back(record->budget.count());
  // A silent first peer may use the whole run; no time is left for the others.
  EXPECT_EQ(waits, (std::vector<int64_t>{4000}));
}

}  // namespace
}  // namespace korvix_engine::network
