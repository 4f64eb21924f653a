/*
 * Checks the choice of the outbound interface in three layers: the exclusion lists on plain
 * strings, the selection on hand-built candidates, and the whole path from route table to chosen
 * name on a scripted table. In the last layer a test fills the table double with adapters and
 * default routes, collection turns them into candidates, and selection names one of them or
 * reports an error. Each table lives inside its test, so the system's own tables are not read, and
 * a test can change its table between two picks to see the choice move.
 */
#include "engine_helper/shell/outbound_iface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace korvix::helper_shell {
namespace {

using platform::AddressFamily;

// Each text goes through both matchers, because the two lists disagree on some of them. Blank text
// is excluded as a name but accepted as a description, so an adapter is not lost merely for having
// no description.
TEST(OutboundIfaceLists, MatchTrimmedLowerCasedSubstrings) {
  struct Case {
    const char* text;
    bool name_excluded;
    bool description_excluded;
  };
  // "VMware Network Adapter" is excluded as a name only, while "VMware Virtual Ethernet Adapter"
  // is excluded both ways, so a description needs more than the word VMware to match.
  const Case cases[] = {
      {"Ethernet", false, false},
      {"Wi-Fi", false, false},
      {"", true, false},
      {"   ", true, false},
      {"Corp VPN", true, true},
      {"vpn", true, true},
      {"OpenVpn Connect", true, true},
      {"vEthernet (Default Switch)", true, true},
      {"Hyper-V Virtual Ethernet Adapter", true, true},
      {"Hyper-V", true, false},  // entry 2 differs between the lists
      {"WSL", true, true},
      {"VMware Network Adapter", true, false},
      {"VMware Virtual Ethernet Adapter", true, true},
      {"VirtualBox Host-Only Ethernet Adapter", true, true},
      {"Korvix-0123456789abcdef0123", true, true},
      {"\xE2\x84\xAAorvix", true, true},                     // Kelvin sign folds to k
      {"\xE6\x97\xA0\xE5\xBD\xB1\xE4\xBA\x91", true, true},  // 无影云
      {"Cloudflare WARP", true, true},
      {" Tailscale ", true, true},
      {"Bluetooth Network Connection", true, true},
      {"Loopback Pseudo-Interface 1", true, true},
      {"tun2socks", true, true},
      {"Intel(R) Ethernet Connection I219-LM", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsExcludedWindowsAdapterName(c.text), c.name_excluded) << c.text;
    EXPECT_EQ(IsExcludedWindowsAdapterDescription(c.text), c.description_excluded) << c.text;
  }
  // std::count compares whole entries, so this wants the shorter text as an entry of its own,
  // exactly once; the longer case above contains it and so matches.
  EXPECT_EQ(std::count(kExcludedAdapterNames.begin(), kExcludedAdapterNames.end(),
                       "\xE6\x97\xA0\xE5\xBD\xB1"),
            1);
  // A description entry is its name entry, or spells the adapter out ("hyper-v virtual ethernet").
  for (std::size_t i = 0; i < 28; ++i) {
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. Entry
    // i of one list must stay paired with entry i of the other, and reordering one list alone can
    // break it.
    EXPECT_EQ(kExcludedAdapterDescriptions[i].rfind(kExcludedAdapterNames[i], 0), 0u) << i;
  }
}

// IsWifi follows the type here, so a candidate whose flag and type disagree has to be changed
// after the call.
OutboundIfaceCandidate Cand(const char* name, uint32_t index, uint64_t metric,
                            uint32_t type = platform::kIfTypeEthernet, bool excluded = false) {
  OutboundIfaceCandidate c;
  c.Name = name;
  c.Index = index;
  c.Metric = metric;
  c.IfType = type;
  c.IsWifi = type == platform::kIfTypeWifi;
  c.Excluded = excluded;
  return c;
}

TEST(SelectWindowsOutboundInterface, Choices) {
  using platform::kIfTypeTunnel;
  using platform::kIfTypeWifi;
  struct Case {
    const char* what;
    std::vector<OutboundIfaceCandidate> candidates;
    const char* want;
  };
  // The type stays Ethernet and the metric of 90 is worse than the other's 25, so this candidate
  // can win only through the flag.
  OutboundIfaceCandidate wifi_flag_only = Cand("Wireless", 9, 90);
  wifi_flag_only.IsWifi = true;
  // In the case with Z, the three candidates ahead of it have metric 1 against its 99, so Z wins
  // only if each of them is dropped. "my vpn" has Excluded false and the lower metric, which shows
  // that selection applies the name list itself and does not rely on the flag.
  const Case cases[] = {
      {"Wi-Fi beats a lower-metric Ethernet",
       {Cand("Ethernet", 3, 25), Cand("Wi-Fi", 7, 50, kIfTypeWifi)},
       "Wi-Fi"},
      {"IsWifi alone counts", {Cand("Ethernet", 3, 25), wifi_flag_only}, "Wireless"},
      {"lower metric wins", {Cand("A", 3, 30), Cand("B", 4, 20)}, "B"},
      {"equal metrics: smaller index", {Cand("A", 9, 20), Cand("B", 4, 20), Cand("C", 6, 20)}, "B"},
      {"best of two Wi-Fi", {Cand("W1", 2, 60, kIfTypeWifi), Cand("W2", 5, 40, kIfTypeWifi)}, "W2"},
      {"excluded, index 0, blank name",
       {Cand("X", 2, 1, 6, true), Cand("Y", 0, 1), Cand(" ", 3, 1), Cand("Z", 4, 99)},
       "Z"},
      {"tunnel and loopback types",
       {Cand("T", 2, 1, kIfTypeTunnel), Cand("L", 3, 1, platform::kIfTypeLoopback)},
       ""},
      {"name list checked again", {Cand("my vpn", 2, 1), Cand("E", 3, 5)}, "E"},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SelectWindowsOutboundInterface(c.candidates), c.want) << c.what;
}

// A scripted system table: routes per family and interfaces by id.
class TableDouble : public platform::RouteTable {
 public:
  // The vectors keep insertion order, which decides both the order of the candidates and which of
  // an interface's routes counts.
  std::map<AddressFamily, std::vector<platform::Route>> routes;
  std::map<platform::InterfaceId, platform::Adapter> adapters;
  bool fail_v4 = false, fail_v6 = false;

  // A metric of nullopt means that the adapter has no interface for that address family. The id is
  // 1000 + index, so the two numbers differ and a lookup that mixes them up finds no adapter.
  void Add(const char* name, uint32_t index, uint32_t type, std::optional<uint32_t> m4,
           std::optional<uint32_t> m6, bool up = true, const char* description = "") {
    platform::Adapter a;
    a.id = 1000 + index;
    a.index = index;
    a.name = name;
    a.description = description;
    a.if_type = type;
    a.up = up;
    a.metric_v4 = m4;
    a.metric_v6 = m6;
    adapters[a.id] = a;
  }
  // A default route is one with prefix length 0. The adapter's existence is not checked, so a test
  // can point a route at an unknown interface such as index 99.
  void Default(AddressFamily f, uint32_t index, uint32_t metric) {
    platform::Route r;
    r.destination.address.family = f;
    r.destination.length = 0;
    r.interface_id = 1000 + index;
    r.interface_index = index;
    r.metric = metric;
    routes[f].push_back(r);
  }

  // The flags fail one family at a time. A family without scripted routes reads as an empty list,
  // not as an error.
  Result<std::vector<platform::Route>> Routes(AddressFamily f) override {
    if ((f == AddressFamily::kIPv4 && fail_v4) || (f == AddressFamily::kIPv6 && fail_v6))
      return Error::New("read routes: access denied");
    return routes[f];
  }
  Error DeleteRoute(const platform::Route&) override { return Error::New("unused"); }
  Result<std::vector<platform::Adapter>> Adapters() override {
    std::vector<platform::Adapter> out;
    for (auto& [id, a] : adapters) out.push_back(a);
    return out;
  }
  // An unknown id gives kNotFound; the collection test expects a route to such an interface to be
  // skipped without failing the whole collection.
  Result<platform::Adapter> AdapterById(platform::InterfaceId id) override {
    auto it = adapters.find(id);
    if (it == adapters.end()) return Error::New("not found", ErrorKind::kNotFound);
    return it->second;
  }
};

TEST(PickWindowsOutboundInterface, CollectsOneCandidatePerInterface) {
  TableDouble t;
  t.Add("Ethernet", 3, platform::kIfTypeEthernet, 10, 10);
  t.Add("Wi-Fi", 7, platform::kIfTypeWifi, 40, 40, /*up=*/false);
  t.Add("Dock", 5, platform::kIfTypeEthernet, std::nullopt, 5);  // no IPv4 on it
  t.Add("Switch", 6, platform::kIfTypeEthernet, 1, 1, true, "Hyper-V Virtual Ethernet Adapter");
  t.Default(AddressFamily::kIPv4, 99, 1);  // interface that does not exist
  t.Default(AddressFamily::kIPv4, 7, 1);   // down
  t.Default(AddressFamily::kIPv4, 3, 25);
  t.Default(AddressFamily::kIPv4, 3, 1);  // second route of a taken interface
  t.Default(AddressFamily::kIPv4, 5, 1);  // no IPv4 interface row
  t.Default(AddressFamily::kIPv4, 6, 1);
  t.Default(AddressFamily::kIPv6, 3, 1);  // taken in IPv4 already
  t.Default(AddressFamily::kIPv6, 5, 256);
  platform::Route not_default;
  not_default.destination.length = 24;
  not_default.interface_id = 1003;
  not_default.interface_index = 3;
  t.routes[AddressFamily::kIPv4].push_back(not_default);

  auto c = CollectWindowsOutboundCandidates(t);
  ASSERT_TRUE(c.ok()) << c.error().message();
  // Of the six IPv4 default routes only those of interfaces 3 and 6 yield candidates; interface 5
  // comes in through IPv6.
  ASSERT_EQ(c->size(), 3u);
  EXPECT_EQ((*c)[0].Name, "Ethernet");
  // 25 + 10 from the first route. The later route with metric 1 would give 11 but does not replace
  // it.
  EXPECT_EQ((*c)[0].Metric, 35u);
  EXPECT_EQ((*c)[1].Name, "Switch");
  // The mark comes from the description, as the name "Switch" has no match. Collection keeps an
  // excluded interface as a candidate and leaves it to selection to drop it.
  EXPECT_TRUE((*c)[1].Excluded);
  EXPECT_EQ((*c)[2].Name, "Dock");
  EXPECT_EQ((*c)[2].Metric, 261u);
  // "Switch" would win with 1 + 1 = 2 if it were not excluded; of the other two, 35 beats the
  // dock's 256 + 5 = 261.
  EXPECT_EQ(*PickWindowsOutboundInterface(t), "Ethernet");

  // Only an IPv6 default route: still chosen, metric from the IPv6 tables.
  TableDouble v6;
  // The two metrics differ so that the sum shows which one was used: 5 + 20 = 25, where the IPv4
  // metric would give 15.
  v6.Add("Ethernet", 4, platform::kIfTypeEthernet, 10, 20);
  v6.Default(AddressFamily::kIPv6, 4, 5);
  auto only6 = CollectWindowsOutboundCandidates(v6);
  ASSERT_TRUE(only6.ok());
  ASSERT_EQ(only6->size(), 1u);
  EXPECT_EQ((*only6)[0].Metric, 25u);
  // One unreadable family is tolerated: IPv4 still reads as an empty list, so the result is a lack
  // of candidates. With both families failing, the read error itself comes back.
  v6.fail_v6 = true;
  EXPECT_EQ(PickWindowsOutboundInterface(v6).error().message(), "no physical outbound interface");
  v6.fail_v4 = true;
  EXPECT_EQ(PickWindowsOutboundInterface(v6).error().message(), "read routes: access denied");

  TableDouble tunnel_only;
  tunnel_only.Add("Korvix-00000000000000000001", 9, platform::kIfTypeTunnel, 0, 0);
  // Both adapters are of the tunnel type and total 0 + 0 = 0, so even the lowest possible metric
  // does not make up for the type.
  tunnel_only.Add("tun9", 10, platform::kIfTypeTunnel, 0, 0);
  tunnel_only.Default(AddressFamily::kIPv4, 9, 0);
  tunnel_only.Default(AddressFamily::kIPv4, 10, 0);
  EXPECT_EQ(PickWindowsOutboundInterface(tunnel_only).error().message(),
            "no physical outbound interface");
}

// A laptop's tables: the choice through collection and selection together, with Wi-Fi told
// apart by its interface type alone and the adapters the lists exclude holding the lowest
// metrics.
TEST(PickWindowsOutboundInterface, ChoosesOverAKnownMachine) {
  TableDouble t;
  t.Add("Ethernet", 3, platform::kIfTypeEthernet, 5, 5);
  t.Add("Wi-Fi", 7, platform::kIfTypeWifi, 40, 40);
  t.Add("vEthernet (WSL)", 8, platform::kIfTypeEthernet, 1, 1);
  t.Add("Ethernet 2", 6, platform::kIfTypeEthernet, 1, 1, true,
        "Hyper-V Virtual Ethernet Adapter #2");
  t.Add("Dock", 5, platform::kIfTypeEthernet, std::nullopt, 1);  // IPv6 only
  t.Default(AddressFamily::kIPv4, 3, 5);
  t.Default(AddressFamily::kIPv4, 7, 10);
  t.Default(AddressFamily::kIPv4, 8, 0);
  t.Default(AddressFamily::kIPv4, 6, 0);
  t.Default(AddressFamily::kIPv6, 5, 2);

  auto picked = PickWindowsOutboundInterface(t);
  ASSERT_TRUE(picked.ok()) << picked.error().message();
  EXPECT_EQ(*picked, "Wi-Fi");  // metric 50 against Ethernet's 10 and the dock's 3

  // 1007 is the Wi-Fi adapter's id, 1000 + 7. With it down its route yields no candidate, and the
  // dock's 2 + 1 = 3 beats Ethernet's 5 + 5 = 10.
  t.adapters[1007].up = false;
  picked = PickWindowsOutboundInterface(t);
  ASSERT_TRUE(picked.ok()) << picked.error().message();
  EXPECT_EQ(*picked, "Dock");

  // The dock has no IPv4 interface, so without IPv6 routes it drops out, and Ethernet is the only
  // candidate left that is not excluded.
  t.routes[AddressFamily::kIPv6].clear();
  picked = PickWindowsOutboundInterface(t);
  ASSERT_TRUE(picked.ok()) << picked.error().message();
  EXPECT_EQ(*picked, "Ethernet");
}

}  // namespace
}  // namespace korvix::helper_shell
