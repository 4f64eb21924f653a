/*
 * Runs SystemAdapter against a fake network, once with the Windows and once with the Linux tunnel
 * platform. MakeRecord builds the record, Leftover puts a matching adapter into net_, and
 * adapter() wires the code under test to that same net_, so a test sets up state, calls Restore or
 * Verify and reads net_ back. Failures are told apart by message text, which ties these tests to
 * the exact strings. A test that replaces net_ must call adapter() again, since an earlier adapter
 * still points at the old network.
 */
#include <gtest/gtest.h>

#include "engine_helper/recovery/recovery.h"
#include "korvix/platform/fake/network.h"

namespace korvix::recovery {
namespace {

using platform::fake::FakeNetwork;

// The name is cut from the id, and the identity check derives the expected description from the id
// and the GUID from the name, so these fields must change together. One DNS entry is needed,
// because checkState refuses an adapter with servers when the record lists any other number.
Record MakeRecord(const platform::TunPlatform& p, const char* dns = "10.0.0.2") {
  Record r;
  r.version = 2;
  r.id = "00112233445566778899aabbccddeeff";
  r.platform = p.name;
  r.pid = 9;
  r.ownerStart = 1;
  r.name = "Korvix-" + r.id.substr(0, p.name_id_digits);
  r.beforeAbsent = true;
  r.gateway = {"10.0.0.1/24"};
  r.dns = {dns};
  r.routes = {"0.0.0.0/0", "::/0"};
  return r;
}

class SystemAdapterTest : public ::testing::TestWithParam<const platform::TunPlatform*> {
 protected:
  const platform::TunPlatform& plat() { return *GetParam(); }
  // One fake stands in for all four network services, so a change made through one of them is
  // visible through the others.
  SystemAdapter adapter() {
    return SystemAdapter({net_.get(), net_.get(), net_.get(), net_.get()}, plat());
  }
  // The adapter as a crashed helper's tunnel left it.
  platform::InterfaceId Leftover(const Record& r) {
    // Stays empty on a platform without GUIDs, where the identity check compares only name and
    // description.
    std::optional<platform::Guid> guid;
    if (plat().has_guid) guid = *desktop_tun::AdapterGuid(r.name);
    auto id = net_->AddInterface(r.name, "KorvixVPN " + r.id + " Tunnel", guid);
    net_->AddAddress(id, "10.0.0.1/24");
    net_->AddAddress(id, "fe80::5efe:a00:1/64");
    for (const char* route : {"0.0.0.0/0", "::/0", "10.0.0.0/24", "10.0.0.1/32", "224.0.0.0/4",
                              "ff00::/8", "fe80::/64", "10.0.0.255/32", "255.255.255.255/32"}) {
      net_->AddRoute(id, route);
    }
    net_->AddRoute(id, "10.0.0.0/32", /*system_made=*/true);
    net_->SetDns(id, {r.dns[0]});
    return id;
  }
  std::unique_ptr<FakeNetwork> net_ = std::make_unique<FakeNetwork>();
};

TEST_P(SystemAdapterTest, StripsWhatTheTunnelLeftAndVerifies) {
  Record r = MakeRecord(plat(), plat().second_dns_allowed ? "10.0.0.2" : "10.0.0.1");
  // A bystander whose address, route and rule must survive. Its default route matches one of the
  // tunnel's, so deletion has to go by interface and not by destination alone.
  auto other = net_->AddInterface("eth0", "Ethernet");
  net_->AddAddress(other, "192.168.1.10/24");
  net_->AddRoute(other, "0.0.0.0/0");
  Leftover(r);
  net_->AddRule(r.name, 2022);
  net_->AddRule("eth0", 100);
  auto a = adapter();
  ASSERT_TRUE(a.Restore(r).ok()) << a.Restore(r).message();
  EXPECT_TRUE(a.Verify(r).ok());
  // The adapter did not exist before the helper: stripped, then removed itself, and the core's
  // rule that names it goes too.
  EXPECT_FALSE(net_->Find(r.name));
  ASSERT_EQ(net_->AllRules().size(), 1u);
  EXPECT_EQ(net_->AllRules()[0].out_interface, "eth0");
  ASSERT_EQ(net_->AllAddresses().size(), 1u);
  EXPECT_EQ(net_->AllAddresses()[0].interface_id, other);
  ASSERT_EQ(net_->AllRoutes().size(), 1u);
  EXPECT_EQ(net_->AllRoutes()[0].interface_id, other);
}

TEST_P(SystemAdapterTest, AnAbsentAdapterNeedsNothing) {
  auto a = adapter();
  Record r = MakeRecord(plat());
  EXPECT_TRUE(a.Restore(r).ok());
  EXPECT_TRUE(a.Verify(r).ok());
  // With no adapter and no rule naming it, Restore skips the stripping and its rule loop has
  // nothing to delete.
  EXPECT_TRUE(net_->log().empty());
}

TEST_P(SystemAdapterTest, RulesOfAGoneAdapterAreRemovedAndVerified) {
  auto a = adapter();
  Record r = MakeRecord(plat());
  // There is a rule but no interface: Restore runs its rule pass even when the adapter was not
  // found.
  net_->AddRule(r.name, 2022);
  EXPECT_EQ(a.Verify(r).message(), "adapter rule remains");
  EXPECT_TRUE(a.Restore(r).ok());
  EXPECT_TRUE(a.Verify(r).ok());
  EXPECT_TRUE(net_->AllRules().empty());
  // A rule that cannot be deleted keeps the record for a later attempt.
  net_->AddRule(r.name, 2022);
  // Restore passes over a failed rule deletion only when the kind is kNotFound; this error has
  // another kind and comes back.
  net_->FailNext("delete_rule", Error::New("busy"));
  EXPECT_EQ(a.Restore(r).message(), "busy");
}

TEST_P(SystemAdapterTest, RefusesAnythingTheTunnelDidNotPutThere) {
  struct Case {
    const char* what;
    std::function<void(FakeNetwork&, platform::InterfaceId)> change;
    const char* error;
  } cases[] = {
      {"extra address", [](FakeNetwork& n, auto id) { n.AddAddress(id, "10.0.0.7/24"); },
       "adapter addresses changed"},
      {"extra IPv6 address", [](FakeNetwork& n, auto id) { n.AddAddress(id, "fd00::1/64"); },
       "adapter addresses changed"},
      {"extra route", [](FakeNetwork& n, auto id) { n.AddRoute(id, "192.168.0.0/16"); },
       "adapter routes changed"},
      {"system route outside the subnet",
       [](FakeNetwork& n, auto id) { n.AddRoute(id, "10.0.1.0/32", true); },
       "adapter routes changed"},
      {"other DNS",
       [](FakeNetwork& n, auto id) {
         // The first server matches the record and the second does not, so this fails only if
         // every server is compared.
         n.SetDns(id, {"10.0.0.1", "8.8.8.8"});
       },
       "adapter DNS changed"},
  };
  for (const Case& c : cases) {
    // A fresh network keeps one case's foreign item out of the next.
    net_ = std::make_unique<FakeNetwork>();
    Record r = MakeRecord(plat(), "10.0.0.1");
    c.change(*net_, Leftover(r));
    const auto addresses = net_->AllAddresses().size();
    const auto routes = net_->AllRoutes().size();
    auto a = adapter();
    EXPECT_EQ(a.Restore(r).message(), c.error) << c.what;
    EXPECT_EQ(net_->AllAddresses().size(), addresses) << c.what;  // nothing was changed
    EXPECT_EQ(net_->AllRoutes().size(), routes) << c.what;
    // After recovery a single DNS server is enough to fail, and every case leaves at least one
    // set, so the message is the same whatever was changed.
    EXPECT_EQ(a.Verify(r).message(), "adapter DNS changed") << c.what;  // checked first
  }
}

TEST_P(SystemAdapterTest, ChecksTheIdentity) {
  Record r = MakeRecord(plat());
  // The name and GUID are right but the description lacks the record's id, so the description
  // alone causes the refusal.
  net_->AddInterface(
      r.name, "KorvixVPN Tunnel",
      plat().has_guid ? std::optional(*desktop_tun::AdapterGuid(r.name)) : std::nullopt);
  auto a = adapter();
  EXPECT_EQ(a.Restore(r).message(), "adapter identity changed");
  EXPECT_EQ(a.Verify(r).message(), "adapter identity changed");
  if (plat().has_guid) {
    net_ = std::make_unique<FakeNetwork>();
    // The reverse case: the description is right and the GUID is not the one derived from the
    // name.
    net_->AddInterface(r.name, "KorvixVPN " + r.id + " Tunnel", platform::Guid{});
    EXPECT_EQ(adapter().Restore(r).message(), "adapter identity changed");
  }
  // A failed lookup must not count as an absent adapter, or Restore would go on to the rules.
  net_->FailNext("inspect", Error::New("Access is denied."));
  EXPECT_EQ(adapter().Restore(r).message(), "Access is denied.");
}

TEST_P(SystemAdapterTest, RestoreStopsAtTheFirstFailure) {
  Record r = MakeRecord(plat(), "10.0.0.1");
  Leftover(r);
  net_->FailNext("delete_route", Error::New("The parameter is incorrect."));
  auto a = adapter();
  EXPECT_EQ(a.Restore(r).message(), "The parameter is incorrect.");
  // Both of Leftover's addresses remain, which pins the order: routes are deleted before
  // addresses.
  EXPECT_EQ(net_->AllAddresses().size(), 2u);  // the addresses were not touched
  // The retry works on a half-stripped adapter because checkState refuses foreign items but never
  // requires the expected ones to be present.
  EXPECT_TRUE(a.Restore(r).ok());
}

INSTANTIATE_TEST_SUITE_P(Platforms, SystemAdapterTest,
                         ::testing::Values(&platform::kWindowsTunPlatform,
                                           &platform::kLinuxTunPlatform),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace korvix::recovery
