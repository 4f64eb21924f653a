/*
 * Checks settings parsing, the GUID derivation and the life of an owned adapter against an
 * in-memory network. One fake object stands in for the driver, the route and address tables and
 * the DNS settings, so a test can fill an interface, close the handle and look at what is left.
 * Failures are armed by step name before the call that should meet them. The last test runs the
 * same path through EngineTun.
 */
#include "engine_helper/desktop_tun/desktop_tun.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "korvix/platform/fake/network.h"

namespace korvix::desktop_tun {
namespace {

using platform::fake::FakeNetwork;

// The tunnel's inbound is found by the exact member "protocol", as the assembly and the journal
// find it: an inbound under "Protocol" is passed over. Its other members match in any case.
TEST(ParseSettings, ReadsTheFirstTunInbound) {
  // The third inbound wins although its members are spelled "Settings" and "NAME", and its unknown
  // member "other" is passed over. The fourth is a tunnel as well but comes too late.
  auto s = ParseSettings(R"({"inbounds":[
      {"protocol":"socks","settings":{"name":"x"}},
      {"Protocol":"tun","settings":{"name":"other case","gateway":["g"]}},
      {"protocol":"tun","Settings":{"NAME":"Korvix-1","desc":"d","gateway":["10.0.0.1/24"],
       "autoSystemRoutingTable":["0.0.0.0/0","::/0"],"other":1}},
      {"protocol":"tun","settings":{"name":"second","gateway":["g"]}}]})");
  ASSERT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(s->name, "Korvix-1");
  EXPECT_EQ(s->desc, "d");
  EXPECT_EQ(s->mtu, 1500u);  // absent
  EXPECT_EQ(s->gateway, std::vector<std::string>{"10.0.0.1/24"});
  EXPECT_EQ(s->routes, (std::vector<std::string>{"0.0.0.0/0", "::/0"}));
}

// Each row breaks one rule and pins the exact message. The "9000" and -1 rows also lack a gateway,
// which shows that type errors come before missing values. "Protocol":7 fails on its type, while
// "PROTOCOL":"tun" reads without error and is just not taken for a tunnel.
TEST(ParseSettings, Failures) {
  struct Case {
    const char* config;
    const char* error;
  } cases[] = {
      {R"({"inbounds":[{"protocol":"TUN","settings":{"name":"a","gateway":["g"]}}]})",
       "config missing tun inbound"},
      {R"({"inbounds":[{"PROTOCOL":"tun","settings":{"name":"a","gateway":["g"]}}]})",
       "config missing tun inbound"},
      {R"({"inbounds":[{"Protocol":7,"settings":{"name":"a"}}]})",
       "json: cannot unmarshal number into Go struct field .inbounds.protocol of type string"},
      {R"({"outbounds":[]})", "config missing tun inbound"},
      {R"({"inbounds":[{"protocol":"tun","settings":{"gateway":["g"]}}]})",
       "tun inbound missing name"},
      {R"({"inbounds":[{"protocol":"tun","settings":{"name":"a","gateway":[]}}]})",
       "tun inbound missing gateway"},
      {R"({"inbounds":[{"protocol":"tun","settings":{"name":"a","mtu":"9000"}}]})",
       "json: cannot unmarshal string into Go struct field .inbounds.settings.mtu of type uint32"},
      {R"({"inbounds":[{"protocol":"tun","settings":{"name":"a","mtu":-1}}]})",
       "json: cannot unmarshal number -1 into Go struct field .inbounds.settings.mtu of type "
       "uint32"},
      {R"({"inbounds":{}})",
       "json: cannot unmarshal object into Go struct field .inbounds of type []inbound"},
      {R"({"inbounds":[)", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    auto s = ParseSettings(c.config);
    // ASSERT and not EXPECT, because the next line reads the error, which a successful result does
    // not have. The config is printed to tell the rows apart.
    ASSERT_FALSE(s.ok()) << c.config;
    EXPECT_EQ(s.error().message(), c.error) << c.config;
  }
}

TEST(ParseSettings, ZeroMtuBecomesDefault) {
  // A written 0 must give the same default as the absent member in the first test.
  auto s = ParseSettings(
      R"({"inbounds":[{"protocol":"tun","settings":{"name":"a","gateway":["g"],"mtu":0}}]})");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->mtu, 1500u);
}

TEST(AdapterGuid, IsTheMd5OfTheName) {
  auto g = AdapterGuid("abc");
  ASSERT_TRUE(g.ok());
  // The published MD5 of "abc", in digest order. Swapping the first four bytes as a little-endian
  // GUID field would give 98 50 01 90 and fail here.
  const platform::Guid want = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                               0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
  EXPECT_EQ(*g, want);
}

class OwnedTest : public ::testing::Test {
 protected:
  // has_guid is left at its default of true, so a created adapter gets a derived GUID.
  Network net() { return Network{&fake_, &fake_, &fake_, &fake_}; }
  // What a running tunnel leaves on the adapter.
  void Configure(platform::InterfaceId id) {
    // An address and a default route for each family, so that both passes of StripInterface have
    // something to delete.
    fake_.AddAddress(id, "10.0.0.1/24");
    fake_.AddAddress(id, "fe80::1/64");
    fake_.AddRoute(id, "0.0.0.0/0");
    fake_.AddRoute(id, "::/0");
    fake_.SetDns(id, {"10.0.0.1"});
  }
  // Fresh for each test. As a fixture member it outlives the handles local to a test body, whose
  // destructors still call into it.
  FakeNetwork fake_;
};

TEST_F(OwnedTest, CreatesAMissingAdapterAndRemovesItOnClose) {
  auto owned = openOwned(net(), "Korvix-abc", "KorvixVPN abc", 1500, {}, {});
  ASSERT_TRUE(owned.ok()) << owned.error().message();
  EXPECT_EQ((*owned)->Name(), "Korvix-abc");
  EXPECT_EQ((*owned)->FDDecimal(), "");
  auto itf = fake_.Find("Korvix-abc");
  ASSERT_TRUE(itf);
  // The fake adds " Tunnel" to the tunnel type, so this shows that the description was passed on
  // as the type.
  EXPECT_EQ(itf->adapter.description, "KorvixVPN abc Tunnel");
  EXPECT_EQ(itf->guid, *AdapterGuid("Korvix-abc"));
  // Only possible after opening, since the id comes with the created adapter.
  Configure(itf->adapter.id);

  EXPECT_TRUE((*owned)->Close().ok());
  EXPECT_FALSE(fake_.Find("Korvix-abc"));
  EXPECT_TRUE(fake_.AllAddresses().empty());
  EXPECT_TRUE(fake_.AllRoutes().empty());
  EXPECT_TRUE((*owned)->Close().ok());  // a second call does nothing
}

TEST_F(OwnedTest, TakesOverAnExistingAdapterAndKeepsItOnClose) {
  auto id = fake_.AddInterface("Korvix-abc", "Something Else Tunnel");
  Configure(id);
  auto owned = openOwned(net(), "Korvix-abc", "", 0, {}, {});
  ASSERT_TRUE(owned.ok());
  // Zero creates proves that the existing adapter was opened, so the empty description had no
  // effect on it.
  EXPECT_EQ(fake_.creates(), 0);
  EXPECT_TRUE((*owned)->Close().ok());
  auto itf = fake_.Find("Korvix-abc");
  // The adapter must still be there, yet emptied: the stripping does not depend on who created it.
  ASSERT_TRUE(itf);
  EXPECT_TRUE(fake_.AllAddresses().empty());
  EXPECT_TRUE(fake_.AllRoutes().empty());
  EXPECT_TRUE(itf->dns.empty());
}

TEST_F(OwnedTest, EmptyDescriptionUsesTheDefaultTunnelType) {
  auto owned = openOwned(net(), "Korvix-abc", "", 0, {}, {});
  ASSERT_TRUE(owned.ok());
  EXPECT_EQ(fake_.Find("Korvix-abc")->adapter.description, "KorvixVPN Tunnel");
}

TEST_F(OwnedTest, OpenFailures) {
  auto empty = openOwned(net(), "", "d", 0, {}, {});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "windows owned TUN requires name");

  // No adapter of this name exists, so opening fails first and the armed error meets the create
  // that follows. The quotes in the name show that the message escapes it.
  fake_.FailNext("create", Error::New("Access is denied."));
  auto denied = openOwned(net(), "Korvix-\"x\"", "d", 0, {}, {});
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().message(), "wintun open/create \"Korvix-\\\"x\\\"\": Access is denied.");
}

TEST_F(OwnedTest, CloseKeepsGoingAfterAFailureAndReportsEveryOne) {
  auto owned = openOwned(net(), "Korvix-abc", "d", 0, {}, {});
  ASSERT_TRUE(owned.ok());
  Configure(fake_.Find("Korvix-abc")->adapter.id);
  fake_.FailNext("delete_route", Error::New("route busy"));
  fake_.FailNext("close", Error::New("close failed"));
  Error e = (*owned)->Close();
  // The order follows Close: stripping reports first, then the adapter's release, one failure a
  // line. Only one route deletion was armed to fail, so the other route adds no line.
  EXPECT_EQ(e.message(), "route busy\nclose failed");
  // The addresses went, DNS was cleared and the handle released all the same.
  const auto log = fake_.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "delete_address 10.0.0.1"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "clear_dns IPv4"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "close Korvix-abc"), log.end());
  // The failed release is not tried again, because the handle dropped its adapter the first time.
  EXPECT_TRUE((*owned)->Close().ok());
}

}  // namespace
}  // namespace korvix::desktop_tun

#include "engine_helper/desktop_tun/engine_tun.h"

namespace korvix::desktop_tun {
namespace {

TEST(EngineTun, AdaptsSettingsAndTheOwnedAdapter) {
  // Declared first and so destroyed last, after tun and the handle that hold pointers to it.
  platform::fake::FakeNetwork fake;
  EngineTun tun(Network{&fake, &fake, &fake, &fake});
  auto s = tun.ParseSettings(
      R"({"inbounds":[{"protocol":"tun","settings":{"name":"Korvix-1","desc":"KorvixVPN 1",
          "gateway":["10.0.0.1/24"],"mtu":9000}}]})");
  ASSERT_TRUE(s.ok());
  // A given mtu is kept; only 0 is replaced by 1500.
  EXPECT_EQ(s->mtu, 9000u);
  auto owned = tun.Open(*s);
  ASSERT_TRUE(owned.ok());
  EXPECT_EQ((*owned)->Name(), "Korvix-1");
  EXPECT_TRUE(fake.Find("Korvix-1"));
  EXPECT_TRUE((*owned)->Close().ok());
  // Closing through the engine's view removes the created adapter just as closing the handle from
  // openOwned does.
  EXPECT_FALSE(fake.Find("Korvix-1"));
}

}  // namespace
}  // namespace korvix::desktop_tun
