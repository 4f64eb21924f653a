// The physical stack over the system's own tables: adapters, addresses and routes as Windows'
// IP Helper lists them (Wine's under the windows preset). Nothing here sends a packet unless the
// namespace lab (tests/netns_physical/wine_lab.sh) says which adapter it made and which name its
// DNS server answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <filesystem>
#include <fstream>

#include "engine_plugin/core/plugin_events.h"
#include "engine_plugin/network/adapters.h"
#include "engine_plugin/network/physical_http.h"
#include "engine_plugin/network/resolver.h"
#include "korvix/platform/tls_client.h"

namespace korvix_engine::network {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

const platform::Adapter* ByIndex(const std::vector<platform::Adapter>& list, uint32_t index) {
  for (const platform::Adapter& a : list) {
    if (a.index == index) return &a;
  }
  return nullptr;
}

// First of all, before anything makes the system's stack: a stand-in authority named in the
// environment (as scripts/run names it) must not reach Schannel, which refuses extra authorities,
// so that every TLS request of a build that is not for users would fail.
TEST(SystemPhysicalTables, TheDevAuthorityFileIsNotHandedToSchannel) {
  const std::filesystem::path pem =
      std::filesystem::temp_directory_path() / "korvix-physical-dev-ca.pem";
  std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  ASSERT_EQ(_putenv_s("KORVIX_DEV_CA_FILE", pem.string().c_str()), 0);
  PhysicalEnv& env = SystemPhysicalEnv();
  std::filesystem::remove(pem);
  EXPECT_EQ(env.extra_trust_anchors_pem, "");
  platform::TlsClientOptions options;
  options.server_name = "lab.korvix.test";
  options.extra_trust_anchors_pem = env.extra_trust_anchors_pem;
  auto client = platform::NewTlsClient(options);
  EXPECT_TRUE(client.ok()) << client.error().message();
}

TEST(SystemPhysicalTables, EveryAddressBelongsToAnAdapter) {
  PhysicalEnv& env = SystemPhysicalEnv();
  auto adapters = env.tables->Adapters();
  ASSERT_TRUE(adapters.ok()) << adapters.error().message();
  for (const platform::Adapter& a : *adapters) {
    std::printf("adapter index=%u id=0x%llx type=%u up=%d ipv4=%d name=%s\n", a.index,
                static_cast<unsigned long long>(a.id), a.if_type, a.up ? 1 : 0, a.metric_v4 ? 1 : 0,
                a.name.c_str());
  }
  auto addresses = env.tables->Addresses(platform::AddressFamily::kIPv4);
  ASSERT_TRUE(addresses.ok()) << addresses.error().message();
  ASSERT_FALSE(addresses->empty()) << "not even the loopback address is listed";
  for (const platform::UnicastAddress& u : *addresses) {
    const platform::Adapter* owner = nullptr;
    for (const platform::Adapter& a : *adapters) {
      if (platform::IsAddressOf(u, a)) owner = &a;
    }
    std::printf("address %s interface_id=0x%llx adapter=%s\n", u.address.ToString().c_str(),
                static_cast<unsigned long long>(u.interface_id), owner ? owner->name.c_str() : "-");
    ASSERT_NE(owner, nullptr) << u.address.ToString() << " matches no adapter";
    // An adapter with an IPv4 address has IPv4 enabled, so the adapter list shows it.
    EXPECT_TRUE(owner->metric_v4.has_value()) << owner->name;
  }
}

TEST(SystemPhysicalTables, EgressChoiceAndResolution) {
  PhysicalEnv& env = SystemPhysicalEnv();
  const std::vector<EgressCandidate> candidates = ListEgressCandidates(env, false);
  const uint32_t selected = SelectEgressAdapter(env);
  std::printf("egress candidates=%zu selected=%u\n", candidates.size(), selected);
  auto adapters = env.tables->Adapters();
  ASSERT_TRUE(adapters.ok());
  for (const EgressCandidate& c : candidates) {
    const platform::Adapter* a = ByIndex(*adapters, c.if_index);
    ASSERT_NE(a, nullptr) << c.if_index;
    EXPECT_FALSE(IsVirtualOrTunnelAdapter(a)) << a->name;
  }
  EXPECT_EQ(selected == 0, candidates.empty());
  // An up physical adapter with an IPv4 address and a default route must be among them.
  auto addresses = env.tables->Addresses(platform::AddressFamily::kIPv4);
  auto routes = env.tables->Routes(platform::AddressFamily::kIPv4);
  ASSERT_TRUE(addresses.ok() && routes.ok());
  for (const platform::Adapter& a : *adapters) {
    if (IsVirtualOrTunnelAdapter(&a)) continue;
    const bool has_address =
        std::any_of(addresses->begin(), addresses->end(),
                    [&](const platform::UnicastAddress& u) { return platform::IsAddressOf(u, a); });
    const bool has_default =
        std::any_of(routes->begin(), routes->end(), [&](const platform::Route& r) {
          return r.destination.length == 0 && r.interface_index == a.index;
        });
    if (!has_address || !has_default) continue;
    EXPECT_TRUE(std::any_of(candidates.begin(), candidates.end(),
                            [&](const EgressCandidate& c) { return c.if_index == a.index; }))
        << a.name << " is physical, has an address and a default route";
  }

  // A literal needs no adapter and sends nothing.
  auto literal = ResolvePhysical(env, "192.0.2.7", 80, 1000, 0);
  ASSERT_TRUE(literal.ok()) << literal.error().message();
  EXPECT_EQ(literal->front().ToString(), "192.0.2.7:80");

  const std::string lab_adapter = Env("KORVIX_WINE_LAB_ADAPTER");
  if (lab_adapter.empty()) return;
  // The stack's own account of each step, for the lab's log.
  SetPluginEventObserver([](std::string_view event, std::string_view) {
    std::printf("event %.*s\n", static_cast<int>(event.size()), event.data());
  });
  // In the lab's namespace: its one veth adapter holds the default route, and its DNS server
  // beside it answers the lab's name.
  auto resolved = ResolvePhysical(env, Env("KORVIX_WINE_LAB_NAME"), 443, 5000, 0);
  std::printf("ResolvePhysical: %s\n", resolved.ok() ? resolved->front().ToString().c_str()
                                                     : resolved.error().message().c_str());
  const platform::Adapter* chosen = ByIndex(*adapters, selected);
  ASSERT_NE(chosen, nullptr) << "no egress adapter";
  EXPECT_EQ(chosen->name, lab_adapter);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  EXPECT_EQ(resolved->front().address.ToString(), Env("KORVIX_WINE_LAB_ANSWER"));
  SetPluginEventObserver({});
}

// In the lab: an HTTP request by name over the real backend (IP Helper, Winsock bound to the
// lab's adapter), answered by the listener in the lab's far namespace.
TEST(SystemPhysicalTables, HttpRequestOverTheLabAdapter) {
  const std::string url = Env("KORVIX_WINE_LAB_HTTP_URL");
  if (url.empty()) GTEST_SKIP() << "only in the namespace lab (tests/netns_physical/wine_lab.sh)";
  PhysicalHttpArgs args;
  args.url = url;
  args.method = "GET";
  args.headers = {{"X-Korvix-Lab", "1"}};
  args.timeout_ms = 10000;
  args.physical = true;
  auto answer = PhysicalHttpRequest(SystemPhysicalEnv(), args);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->content_type, "text/plain");
  // The listener echoes what reached it: the target, the Host header and the caller's header.
  EXPECT_EQ(answer->body, "GET /lab/hello host=" + Env("KORVIX_WINE_LAB_NAME") + ":8080 lab=1\n");
}

}  // namespace
}  // namespace korvix_engine::network
