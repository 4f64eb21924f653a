// Foreign-tunnel inspection over scripted adapters and routes, and the proxy inspection and
// repair over scripted settings.
#include "engine_plugin/foreign/foreign.h"

#include <gtest/gtest.h>

#include "engine_plugin/core/plugin_events.h"
#include "engine_plugin/tunnel_state/fake_adapters.h"
#include "korvix/platform/fake/user_proxy.h"

namespace korvix_engine {
namespace {

using korvix::platform::kIfTypeEthernet;
using korvix::platform::kIfTypeLoopback;
using korvix::platform::kIfTypeTunnel;
using korvix::platform::UserProxyValues;
using korvix::platform::fake::FakeUserProxyStore;

// Runs the conflict inspection and the proxy inspection and repair against an in-memory adapter
// list, route, clock and proxy store, so each case sets up its own machine state. The helpers
// build the dependencies from the fixture's members on each call, so a test changes a member and
// calls again to see the effect. A repair takes the token of an earlier inspection, so tests take
// the token first and then script faults or changes. Event text is collected in order, which lets
// tests check what was reported and what came last.
class ForeignTest : public ::testing::Test {
 protected:
  // The observer is installed outside the fixture and captures `this`, so TearDown has to unset
  // it; otherwise a later event would write to the events_ of a destroyed fixture.
  void SetUp() override {
    SetPluginEventObserver(
        [this](std::string_view e, std::string_view) { events_.emplace_back(e); });
  }
  void TearDown() override { SetPluginEventObserver(nullptr); }

  ForeignDeps Deps() {
    return ForeignDeps{adapters_,
                       [this](const korvix::platform::IpAddress& to) -> korvix::Result<uint32_t> {
                         // Checked on each look-up, so a change of the probed address fails every
                         // test that inspects conflicts.
                         EXPECT_EQ(to.ToString(), kPublicProbeAddress);
                         // Zero scripts a failed look-up rather than an interface index; the
                         // inspection as a whole must still succeed.
                         if (route_ == 0) return korvix::Error::New("no route");
                         return route_;
                       },
                       store_, [this] { return clock_; }, 4242};
  }
  ConflictReport Inspect() {
    ConflictReport report;
    // A deliberately wrong start value: the inspection has to overwrite the count, since a mere
    // increment would give 105 where a test expects 6.
    report.foreignTunnelCount = 99;
    std::string error;
    EXPECT_TRUE(InspectNetworkConflict(Deps(), &report, &error)) << error;
    return report;
  }
  // Returns the error text, empty on success, and checks the contract on each call: an error is
  // set exactly when the repair fails, and a failed repair leaves the backup output empty.
  std::string Clear(const std::string& token, std::string* path = nullptr) {
    std::string error, backup;
    const bool ok = ClearUserProxy(Deps(), token, &backup, &error);
    if (path) *path = backup;
    EXPECT_EQ(ok, error.empty()) << error;
    if (!ok) {
      EXPECT_TRUE(backup.empty());
    }
    return error;
  }
  // Describes the settings as they stand at the call, so it must be called before a test changes
  // them or scripts a read failure.
  std::string Token() {
    UserProxyInfo info;
    std::string error;
    EXPECT_TRUE(InspectUserProxy(store_, &info, &error)) << error;
    return info.token;
  }

  testing::FakeAdapterList adapters_;
  FakeUserProxyStore store_;
  uint32_t route_ = 0;
  // Fixed, because backup names are built from it; it does not advance between two repairs in one
  // test.
  uint64_t clock_ = 133500000000000000ull;
  std::vector<std::string> events_;
};

TEST_F(ForeignTest, CountsEveryForeignAdapterAndKeepsThreeDistinctNames) {
  adapters_.Add("Ethernet", "Intel(R) Ethernet", kIfTypeEthernet, true);
  adapters_.Add("wg", "WireGuard Tunnel", kIfTypeTunnel, true);
  adapters_.Add("wg", "WireGuard Tunnel #2", kIfTypeTunnel, true);  // same name: counted once more
  adapters_.Add("", "TAP-Windows Adapter V9", kIfTypeEthernet, true);  // the description as name
  adapters_.Add("Tailscale", "Tailscale Tunnel", kIfTypeTunnel, true);
  adapters_.Add("ZeroTier One", "ZeroTier Virtual Port", kIfTypeEthernet, true);  // fourth name
  adapters_.Add("", "", kIfTypeTunnel, true);  // counted, without a name
  const ConflictReport r = Inspect();
  // Seven rows are added and only the plain Ethernet one is left out, so 7 - 1 = 6; the count is
  // not limited by the three names kept.
  EXPECT_EQ(r.foreignTunnelCount, 6);
  EXPECT_EQ(r.foreignTunnelNames,
            (std::vector<std::string>{"wg", "TAP-Windows Adapter V9", "Tailscale"}));
  EXPECT_FALSE(r.korvixTunnelUp);
  EXPECT_FALSE(r.defaultRouteIsTunnel);
  EXPECT_FALSE(r.userProxyEnabled);
  EXPECT_EQ(events_.back(), "conflict_inspect foreign=6 korvixUp=0 userProxy=0");
}

TEST_F(ForeignTest, OwnDownLoopbackAndUnlistedAdaptersAreNotForeignEveryTunnelTypeIs) {
  // Both the tunnel type and the WireGuard description would make this row foreign, yet it is
  // taken as the own tunnel: it raises korvixTunnelUp and stays out of the count.
  adapters_.Add("Korvix-1a2b3c4d", "WireGuard look-alike", kIfTypeTunnel, true, 7);
  adapters_.Add("OpenVPN TAP", "TAP-Win32", kIfTypeEthernet, false);  // down
  // The loopback type outweighs the matching description.
  adapters_.Add("lo", "wireguard loopback", kIfTypeLoopback, true);
  adapters_.Add("Teredo Tunneling Pseudo-Interface", "Teredo", kIfTypeTunnel, true).kind = "teredo";
  adapters_.Add("6TO4 Adapter", "Microsoft 6to4 Adapter", kIfTypeTunnel, true).kind = "6to4";
  adapters_.Add("iphttpsinterface", "IP-HTTPS Platform", kIfTypeTunnel, true).kind = "iphttps";
  adapters_.Add("wg-WFP Native MAC Layer", "WireGuard Tunnel-WFP", kIfTypeTunnel, true).metric_v4 =
      std::nullopt;  // a filter row of the system's interface list
  // The system's own tunnel interfaces are of the tunnel type, and so count like any other.
  const ConflictReport r = Inspect();
  // Of seven rows, the own tunnel, the one that is down, the loopback and the filter row drop out,
  // which leaves 3.
  EXPECT_EQ(r.foreignTunnelCount, 3);
  EXPECT_EQ(r.foreignTunnelNames, (std::vector<std::string>{"Teredo Tunneling Pseudo-Interface",
                                                            "6TO4 Adapter", "iphttpsinterface"}));
  EXPECT_TRUE(r.korvixTunnelUp);
}

TEST_F(ForeignTest, DefaultRouteIsTunnelByTheRoutesAdapter) {
  adapters_.Add("Ethernet", "Intel(R) Ethernet", kIfTypeEthernet, true, 3);
  adapters_.Add("Korvix-1a2b3c4d", "", kIfTypeTunnel, true, 7);
  adapters_.Add("Local Area Connection", "Some VPN", kIfTypeTunnel, false, 8);  // down, type 131
  adapters_.Add("OpenVPN", "TAP-Windows", kIfTypeEthernet, false, 9);  // down, by token only
  adapters_.Add("Teredo", "Teredo Tunneling Pseudo-Interface", kIfTypeTunnel, true, 10).kind =
      "teredo";
  adapters_.Add("Loopback", "", kIfTypeLoopback, true, 11);
  // Index 8 is down and still counts as a tunnel by its type, while 9 is down and has only a
  // matching name, so it does not. 0 makes the look-up fail and 42 belongs to no adapter; both
  // give false instead of an error.
  struct Case {
    uint32_t route;
    bool tunnel;
  } cases[] = {{3, false}, {7, true},   {8, true},  {9, false},
               {10, true}, {11, false}, {0, false}, {42, false}};
  for (const Case& c : cases) {
    route_ = c.route;
    EXPECT_EQ(Inspect().defaultRouteIsTunnel, c.tunnel) << c.route;
  }
  route_ = 7;
  Inspect();
  // The whole list is searched because the route event is not the last one: the inspection's
  // summary event follows it.
  EXPECT_NE(std::find(events_.begin(), events_.end(),
                      "conflict_route_system ifIndex=7 defaultTunnel=1 korvixIf=7"),
            events_.end());
}

TEST_F(ForeignTest, UserProxyAndListFailures) {
  store_.values.proxy_enable_present = true;
  store_.values.proxy_enable = 1;
  EXPECT_TRUE(Inspect().userProxyEnabled);
  store_.wrong_type = true;  // the proxy inspection's failure only clears the flag
  EXPECT_FALSE(Inspect().userProxyEnabled);

  adapters_.fail = true;
  ConflictReport report;
  std::string error;
  // Called directly, since Inspect() expects success.
  EXPECT_FALSE(InspectNetworkConflict(Deps(), &report, &error));
  EXPECT_EQ(error, "adapters");
  EXPECT_EQ(events_.back(), "conflict_inspect_failed winError=0");
}

TEST(ProxyToken, FormatCountsUtf8Bytes) {
  UserProxyValues v;
  EXPECT_EQ(UserProxyToken(v), "0:0:0:0:0:0:");
  v.proxy_enable_present = true;
  v.proxy_enable = 1;
  v.proxy_server_present = true;
  v.proxy_server = "127.0.0.1:8080";
  EXPECT_EQ(UserProxyToken(v), "1:1:1:14:127.0.0.1:80800:0:");
  v.proxy_server = "pr\xC3\xB6xy:1";  // "pröxy:1": 7 characters, 8 bytes
  v.auto_config_url_present = true;
  v.auto_config_url = "http://p/a.pac";
  // The largest 32-bit value must be printed unsigned, not as -1.
  v.proxy_enable = 4294967295u;
  EXPECT_EQ(UserProxyToken(v), "1:4294967295:1:8:pr\xC3\xB6xy:11:14:http://p/a.pac");
}

TEST_F(ForeignTest, InspectUserProxyReportsValuesOrItsFailure) {
  store_.values = {true, 1, true, "10.0.0.5:3128", true, "http://wpad/x.pac"};
  UserProxyInfo info;
  std::string error;
  ASSERT_TRUE(InspectUserProxy(store_, &info, &error));
  EXPECT_TRUE(info.enabled);
  EXPECT_EQ(info.server, "10.0.0.5:3128");
  EXPECT_EQ(info.pacUrl, "http://wpad/x.pac");
  EXPECT_EQ(info.token, "1:1:1:13:10.0.0.5:31281:17:http://wpad/x.pac");

  // A missing settings key is a successful inspection with an empty token, which differs from the
  // "0:0:0:0:0:0:" of a key without values. The stale token shows that the output is reset.
  store_.exists = false;
  info.token = "stale";
  ASSERT_TRUE(InspectUserProxy(store_, &info, &error));
  EXPECT_EQ(info.token, "");
  EXPECT_FALSE(info.enabled);
  EXPECT_EQ(Clear(""), "cannot open current-user proxy");

  store_.exists = true;
  // The number is how many calls succeed before the failure, so 0 fails the first one.
  store_.fail["open"] = 0;
  EXPECT_FALSE(InspectUserProxy(store_, &info, &error));
  EXPECT_EQ(error, "cannot read current-user proxy");
  store_.wrong_type = true;
  EXPECT_FALSE(InspectUserProxy(store_, &info, &error));
  EXPECT_EQ(error, "cannot inspect current-user proxy");
  // The malformed token is not what gets reported: reading the settings fails before the token
  // matters.
  EXPECT_EQ(Clear("1:1:"), "cannot inspect current-user proxy");
  EXPECT_TRUE(store_.log.empty());
}

TEST_F(ForeignTest, ClearBacksUpThenClearsAndVerifies) {
  store_.values = {true, 1, true, "127.0.0.1:8080", false, ""};
  std::string path;
  ASSERT_EQ(Clear(Token(), &path), "");
  const std::string name = std::to_string(clock_) + "-4242";
  EXPECT_EQ(path, "backups/" + name);
  using V = FakeUserProxyStore::BackupValue;
  // The three presence flags come first, then only the values that existed, so there is no
  // AutoConfigURL entry here. The order is compared too.
  const std::vector<std::pair<std::string, V>> expected = {
      {"ProxyEnablePresent", V(1u)},
      {"ProxyServerPresent", V(1u)},
      {"AutoConfigURLPresent", V(0u)},
      {"ProxyEnable", V(1u)},
      {"ProxyServer", V(std::string("127.0.0.1:8080"))}};
  EXPECT_EQ(store_.backups[name], expected);
  // The proxy is switched off before its server is removed, and the absent PAC address causes no
  // step.
  EXPECT_EQ(store_.log, (std::vector<std::string>{"ProxyEnable=0", "ProxyServer deleted"}));
  EXPECT_EQ(store_.values, (UserProxyValues{true, 0, false, "", false, ""}));
  EXPECT_EQ(store_.publishes, 1);
}

TEST_F(ForeignTest, ClearFailuresLeaveWhatTheyShould) {
  const UserProxyValues before{true, 1, true, "127.0.0.1:8080", true, "http://p/x.pac"};
  struct Case {
    const char* name;
    std::function<void(FakeUserProxyStore&)> script;
    std::string error;  // "{path}" stands for the backup's path
    bool settings_unchanged;
    // With all three settings present a full backup holds 3 flags + 3 values = 6; a failure after
    // three writes leaves 3.
    size_t backup_values;  // in the one backup, when one was created
  } cases[] = {
      {"backup key", [](FakeUserProxyStore& s) { s.fail["create_backup"] = 0; },
       "cannot save proxy backup", true, 0},
      {"fourth backup value", [](FakeUserProxyStore& s) { s.fail["backup_write"] = 3; },
       "cannot save complete proxy backup", true, 3},
      {"repair step", [](FakeUserProxyStore& s) { s.fail["delete_pac"] = 0; },
       "proxy repair failed; original values restored", true, 6},
      {"repair and a rollback write",
       [](FakeUserProxyStore& s) {
         s.fail["delete_pac"] = 0;
         s.fail["set_server"] = 0;
       },
       "proxy repair failed; restore incomplete, backup at {path}", false, 6},
  };
  for (const Case& c : cases) {
    store_ = FakeUserProxyStore();
    store_.values = before;
    // Taken before the script runs, so that the faults hit only the repair.
    const std::string token = Token();
    c.script(store_);
    std::string expected = c.error;
    const std::string name = std::to_string(clock_) + "-4242";
    if (auto at = expected.find("{path}"); at != std::string::npos)
      expected.replace(at, 6, "backups/" + name);
    EXPECT_EQ(Clear(token), expected) << c.name;
    EXPECT_EQ(store_.values == before, c.settings_unchanged) << c.name;
    // Skipped for 0, where no backup was created and indexing the map would add an empty one.
    if (c.backup_values) {
      EXPECT_EQ(store_.backups[name].size(), c.backup_values) << c.name;
    }
  }
  // The incomplete restore left the server deleted while everything else came back.
  store_ = FakeUserProxyStore();
  store_.values = before;
  const std::string token = Token();
  store_.fail["delete_pac"] = 0;
  store_.fail["set_server"] = 0;
  Clear(token);
  // ProxyEnable is back at 1 although the server could not be written: one failed write does not
  // stop the rest of the rollback.
  EXPECT_EQ(store_.values, (UserProxyValues{true, 1, false, "", true, "http://p/x.pac"}));
}

TEST_F(ForeignTest, ClearRefusesChangedSettingsAndRepeats) {
  store_.values = {true, 1, true, "127.0.0.1:8080", false, ""};
  const std::string token = Token();
  // The same length as before, so only the text itself gives the change away.
  store_.values.proxy_server = "127.0.0.1:8081";
  EXPECT_EQ(Clear(token), "proxy settings changed since preview");
  // The refusal comes before the backup as well as before the first write.
  EXPECT_TRUE(store_.log.empty());
  EXPECT_TRUE(store_.backups.empty());
  store_.values.proxy_server = "127.0.0.1:8080";
  EXPECT_EQ(Clear(token), "");
  // The first repair changed the settings, so its own token no longer matches and cannot be used
  // twice.
  EXPECT_EQ(Clear(token), "proxy settings changed since preview");
  EXPECT_EQ(Clear(token.substr(0, token.size() - 1)), "proxy settings changed since preview");
}

TEST_F(ForeignTest, ClearWithoutProxyEnableCreatesItAndTwoRepairsInOneTickKeepTwoBackups) {
  store_.values = {false, 0, false, "", true, "http://p/x.pac"};
  std::string first, second;
  ASSERT_EQ(Clear(Token(), &first), "");
  // Drops the 8 characters of "backups/" to get the name the store uses as its key.
  const auto& backup = store_.backups[first.substr(8)];
  // Three presence flags and the PAC address, the only value that existed.
  ASSERT_EQ(backup.size(), 4u);
  EXPECT_EQ(backup[0].first, "ProxyEnablePresent");
  EXPECT_EQ(std::get<uint32_t>(backup[0].second), 0u);
  EXPECT_EQ(backup[3].first, "AutoConfigURL");
  // ProxyEnable was absent and is now present with 0: the repair writes it explicitly instead of
  // leaving it out.
  EXPECT_EQ(store_.values, (UserProxyValues{true, 0, false, "", false, ""}));

  // Already clear: the repair still succeeds, changes nothing and writes a second backup.
  ASSERT_EQ(Clear(Token(), &second), "");
  EXPECT_NE(first, second);
  // The clock has not moved, so the first name is taken and the time part goes up by one instead
  // of overwriting the earlier backup.
  EXPECT_EQ(second, "backups/" + std::to_string(clock_ + 1) + "-4242");
  EXPECT_EQ(store_.backups.size(), 2u);
  EXPECT_EQ(store_.values, (UserProxyValues{true, 0, false, "", false, ""}));
}

}  // namespace
}  // namespace korvix_engine
