/*
 * Checks the connectivity kinds at three levels: the name given to a single adapter, the ordered
 * list built from interfaces and routes, and the channel's reply as a raw call and the app's own
 * reader receive it. The list cases each build a fresh fake network. The channel tests share one
 * network between the test and the plug-in, so a route added or a failure set by the test shows in
 * the calls that follow. The last test reads the real system tables and can therefore check only
 * the vocabulary, not a particular answer.
 */
#include "host/connectivity_channel.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/async/testing.h"
#include "app/business/connectivity/connectivity_types.h"
#include "korvix/platform/fake/network.h"
#include "toolkit/fake_window_messages.h"
#include "toolkit/view_controller.h"

namespace korvix::host {
namespace {

using platform::fake::FakeNetwork;
using toolkit::EncodableList;
using toolkit::EncodableValue;

using Arrange = std::function<void(FakeNetwork&)>;

// Adds an interface and sets its type and up state in a second step, then hands back the id that
// AddRoute needs.
platform::InterfaceId Add(FakeNetwork& n, const std::string& name, uint32_t type,
                          const std::string& description = "", bool up = true) {
  platform::InterfaceId id = n.AddInterface(name, description);
  n.SetAdapterType(id, type, up);
  return id;
}

TEST(Connectivity, KindsOfTheInterfacesWithADefaultRoute) {
  using namespace platform;
  struct Case {
    const char* name;
    Arrange setup;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"nothing up", [](FakeNetwork&) {}, {"none"}},
      {"only loopback and a link route",
       [](FakeNetwork& n) {
         // Loopback has a default route here and is still left out, because its kind name is
         // empty. The Ethernet interface is up but holds only a subnet route, so nothing is left
         // to count.
         auto lo = Add(n, "lo", kIfTypeLoopback);
         n.AddRoute(lo, "0.0.0.0/0");
         auto eth = Add(n, "eth0", kIfTypeEthernet);
         n.AddRoute(eth, "192.168.1.0/24");
       },
       {"none"}},
      {"wifi and ethernet up: the lower metric first",
       [](FakeNetwork& n) {
         auto eth = Add(n, "eth0", kIfTypeEthernet);
         auto wlan = Add(n, "wlan0", kIfTypeWifi);
         // The expected order is the reverse of the order of adding: 100 is lower than 600, so
         // wlan0 leads although eth0 was there first.
         n.AddRoute(eth, "0.0.0.0/0", false, 600);
         n.AddRoute(wlan, "0.0.0.0/0", false, 100);
       },
       {"wifi", "ethernet"}},
      {"equal metrics: the lower index first; a second ethernet adds nothing",
       [](FakeNetwork& n) {
         auto a = Add(n, "eth0", kIfTypeEthernet);
         auto w = Add(n, "wlan0", kIfTypeWifi);
         auto b = Add(n, "eth1", kIfTypeEthernet);
         // The routes go in backwards, so the answer cannot come from route order. By index the
         // interfaces read ethernet, wifi, ethernet, and the repeat from eth1 is dropped.
         n.AddRoute(b, "0.0.0.0/0");
         n.AddRoute(w, "0.0.0.0/0");
         n.AddRoute(a, "0.0.0.0/0");
       },
       {"ethernet", "wifi"}},
      {"only a tunnel",
       [](FakeNetwork& n) { n.AddRoute(n.AddInterface("wg0", ""), "::/0"); },
       {"vpn"}},
      {"our tunnel in front of the Wi-Fi it runs over",
       [](FakeNetwork& n) {
         auto wlan = Add(n, "wlan0", kIfTypeWifi);
         auto own = Add(n, "Korvix", kIfTypePropVirtual, "Korvix Tunnel");
         // The tunnel's 5 beats the Wi-Fi's 50, so "vpn" leads; the Wi-Fi stays in the list
         // because it has a default route of its own.
         n.AddRoute(wlan, "0.0.0.0/0", false, 50);
         n.AddRoute(own, "0.0.0.0/0", false, 5);
       },
       {"vpn", "wifi"}},
      {"down, or its default route made by the system: not counted",
       [](FakeNetwork& n) {
         // Each interface misses a different condition: eth0 has the route but is down, while
         // wlan0 is up but its route is marked as made by the system.
         n.AddRoute(Add(n, "eth0", kIfTypeEthernet, "", /*up=*/false), "0.0.0.0/0");
         n.AddRoute(Add(n, "wlan0", kIfTypeWifi), "0.0.0.0/0", /*system_made=*/true);
       },
       {"none"}},
      {"IPv6-only interfaces after every IPv4 one",
       [](FakeNetwork& n) {
         auto mobile = Add(n, "wwan0", kIfTypeMobile);
         auto eth = Add(n, "eth0", kIfTypeEthernet);
         // With both families sorted together, metric 1 would put the mobile interface first. The
         // IPv4 route at 900 still wins, because interfaces with IPv6 default routes only come
         // after all those with IPv4 ones. The second route of eth0 adds no second "ethernet".
         n.AddRoute(mobile, "::/0", false, 1);
         n.AddRoute(eth, "0.0.0.0/0", false, 900);
         n.AddRoute(eth, "::/0", false, 900);
       },
       {"ethernet", "mobile"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNetwork net;
    c.setup(net);
    auto kinds = ConnectivityTypes(net);
    // This has to come before the dereference below, as a failed result holds no list. A failed
    // ASSERT also leaves the whole test, so later cases do not run.
    ASSERT_TRUE(kinds.ok()) << kinds.error().message();
    EXPECT_EQ(*kinds, c.kinds);
  }
}

// The interface type alone does not settle the kind. kIfTypeEthernet gives "ethernet", "bluetooth"
// or "vpn" depending on the description, and kIfTypeTunnel gives "vpn" for tun and wireguard but
// "other" for teredo and ppp.
TEST(Connectivity, KindOfEachAdapter) {
  using namespace platform;
  struct Case {
    uint32_t type;
    const char* name;
    const char* description;
    const char* kind;  // the Linux link kind or the Windows tunnel type
    std::string expected;
  };
  const Case cases[] = {
      {kIfTypeEthernet, "Ethernet", "Intel(R) Ethernet Connection", "", "ethernet"},
      {kIfTypeEthernet, "veth0", "", "veth", "ethernet"},
      {kIfTypeWifi, "Wi-Fi", "Intel(R) Wi-Fi 6 AX201", "", "wifi"},
      {kIfTypeMobile, "Cellular", "", "", "mobile"},
      {kIfTypeMobile2, "Cellular", "", "", "mobile"},
      {kIfTypeEthernet, "Bluetooth Network Connection", "Bluetooth Device (Personal Area Network)",
       "", "bluetooth"},
      {kIfTypeEthernet, "Ethernet 3", "TAP-Windows Adapter V9", "", "vpn"},
      {kIfTypePropVirtual, "Korvix", "Korvix Tunnel", "", "vpn"},
      {kIfTypeTunnel, "Korvix-0a1b2c3d", "", "tun", "vpn"},
      {kIfTypeTunnel, "wg0", "", "wireguard", "vpn"},
      {kIfTypeTunnel, "Teredo Tunneling Pseudo-Interface", "", "teredo", "other"},
      {kIfTypePpp, "Broadband", "WAN Miniport (PPPOE)", "", "other"},
      {kIfTypeTunnel, "ppp0", "", "ppp", "other"},
      {kIfTypeOther, "ib0", "", "", "other"},
      {kIfTypeLoopback, "lo", "", "", ""},
  };
  for (const Case& c : cases) {
    Adapter a;
    a.if_type = c.type;
    a.name = c.name;
    a.description = c.description;
    a.kind = c.kind;
    EXPECT_EQ(ConnectionKindOf(a), c.expected) << c.name << " / " << c.description;
  }
}

// What one call was answered with. An empty kind means that no answer has come, and `code` is
// filled for errors only.
struct Reply {
  std::string kind;  // "success", "error", "notImplemented"
  EncodableValue value;
  std::string code;
};

// Writes whichever of the three answers arrives into `out`. The callbacks keep the bare pointer,
// so `out` must stay alive until the call is answered.
std::unique_ptr<toolkit::MethodResult> Capture(Reply* out) {
  return std::make_unique<toolkit::MethodResultFunctions>(
      [out](const EncodableValue* v) {
        out->kind = "success";
        if (v) out->value = *v;
      },
      [out](const std::string& code, const std::string&, const EncodableValue*) {
        out->kind = "error";
        out->code = code;
      },
      [out] { out->kind = "notImplemented"; });
}

// Through the registrar, the messenger and the standard codec, as the app calls it.
struct ChannelFixture : ::testing::Test {
  // Declared before the controller and so destroyed after it, which keeps the rule that the table
  // outlives the registrar the plug-in is registered with.
  FakeNetwork net;
  toolkit::ViewController controller{toolkit::WindowHandle{},
                                     std::make_shared<toolkit::FakeWindowMessages>()};
  void SetUp() override {
    RegisterConnectivityPlugin(controller.GetRegistrarForPlugin(kConnectivityPluginName), net);
  }
  // Relies on the answer arriving before InvokeMethod returns, since the capture points at the
  // local `r`.
  Reply call(const std::string& method) {
    Reply r;
    toolkit::MethodChannel(controller.engine_messenger(), kConnectivityChannel)
        .InvokeMethod(method, EncodableValue(), Capture(&r));
    return r;
  }
};

TEST_F(ChannelFixture, CheckAnswersTheKindsAndFailsWhenTheTablesCannotBeRead) {
  auto wlan = Add(net, "wlan0", platform::kIfTypeWifi);
  net.AddRoute(wlan, "0.0.0.0/0");
  Reply ok = call("check");
  EXPECT_EQ(ok.kind, "success");
  EXPECT_EQ(ok.value, EncodableValue(EncodableList{EncodableValue("wifi")}));

  // The route from above is still in place, so the error comes from the failed read alone and must
  // not turn into an empty list or "none".
  net.FailNext("adapters", Error::New("no interface table"));
  Reply failed = call("check");
  EXPECT_EQ(failed.kind, "error");
  EXPECT_EQ(failed.code, "connectivity_unavailable");

  net.FailNext("routes", Error::New("no routes"));
  EXPECT_EQ(call("check").kind, "error");
  EXPECT_EQ(call("other").kind, "notImplemented");
}

// The app's source against the plug-in: one channel name and one reply shape on both sides.
TEST_F(ChannelFixture, TheAppReadsTheHostsAnswer) {
  async::VirtualExecutor ex;
  business::ConnectivityTypes types(controller.engine_messenger(), ex);
  // With no interfaces the host answers a list holding "none", and networkType gives that word.
  EXPECT_EQ(async::runToCompletion(ex, types.networkType()), "none");
  auto eth = Add(net, "eth0", platform::kIfTypeEthernet);
  auto wg = Add(net, "wg0", platform::kIfTypeTunnel);
  net.AddRoute(eth, "0.0.0.0/0", false, 100);
  // 10 against 100 puts the tunnel first; networkType then agrees with the first entry of the list
  // that check gives.
  net.AddRoute(wg, "0.0.0.0/0", false, 10);
  EXPECT_EQ(async::runToCompletion(ex, types.check()),
            (std::vector<std::string>{"vpn", "ethernet"}));
  EXPECT_EQ(async::runToCompletion(ex, types.networkType()), "vpn");
  net.FailNext("adapters", Error::New("no interface table"));
  // A host error reads as "unknown", which keeps it apart from "none", the answer of a host that
  // looked and found no connection.
  EXPECT_EQ(async::runToCompletion(ex, types.networkType()), "unknown");
}

// The system's own tables: whatever the machine has, the answer is known words (Wine's IP
// Helper included).
TEST(Connectivity, SystemTablesGiveKnownKinds) {
  auto kinds = ConnectivityTypes(platform::SystemRouteTable());
  ASSERT_TRUE(kinds.ok()) << kinds.error().message();
  // Even without a connection the list has one entry, "none". An empty list would also let the
  // loop below pass without checking a word.
  ASSERT_FALSE(kinds->empty());
  for (const std::string& k : *kinds) {
    EXPECT_TRUE(k == "wifi" || k == "ethernet" || k == "mobile" || k == "vpn" || k == "bluetooth" ||
                k == "other" || k == "none")
        << k;
  }
}

}  // namespace
}  // namespace korvix::host
