#include "engine_plugin/network/physical_env.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace korvix_engine::network {
namespace {

class SystemTables final : public NetworkTables {
 public:
  Result<std::vector<platform::Adapter>> Adapters() override {
    return platform::SystemRouteTable().Adapters();
  }
  Result<std::vector<platform::Route>> Routes(platform::AddressFamily family) override {
    return platform::SystemRouteTable().Routes(family);
  }
  Result<std::vector<platform::UnicastAddress>> Addresses(platform::AddressFamily family) override {
    return platform::SystemAddressTable().Addresses(family);
  }
};

class SteadyClock final : public TickClock {
 public:
  uint64_t NowMs() override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
};

}  // namespace

void TickClock::SleepMs(uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Two resolvers operated in mainland China first, then two global ones.
std::vector<PublicDnsResolver> DefaultPublicDnsResolvers() {
  return {{"223.5.5.5", "dns.alidns.com"},
          {"1.12.12.12", "doh.pub"},
          {"1.1.1.1", "cloudflare-dns.com"},
          {"8.8.8.8", "dns.google"}};
}

std::shared_ptr<std::mutex> PeerRouteLocks::PeerLock(const platform::IpAddress& peer) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& slot = peer_locks_[peer.bytes];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

namespace {

// The stand-in service's authority (KORVIX_DEV_CA_FILE), trusted by Linux builds that are not
// for users exactly as the app's own client trusts it, so that API requests made outside a tunnel
// reach the stand-in too. Windows builds ignore it: Schannel checks servers against the system's
// store alone and refuses extra authorities, so filling them would fail every request.
std::string DevAuthorityPem() {
#if defined(KORVIX_RELEASE_BUILD) || defined(_WIN32)
  return {};
#else
  const char* file = std::getenv("KORVIX_DEV_CA_FILE");
  if (!file || !*file) return {};
  std::ifstream in(file, std::ios::binary);
  std::string pem(64 * 1024, '\0');
  in.read(pem.data(), static_cast<std::streamsize>(pem.size()));
  pem.resize(static_cast<size_t>(in.gcount()));
  return pem;
#endif
}

}  // namespace

PhysicalEnv& SystemPhysicalEnv() {
  static PhysicalEnv* env = [] {
    auto* e = new PhysicalEnv();
    e->tables = new SystemTables();
    e->routes = &platform::SystemPhysicalRoutes();
    e->sockets = &platform::SystemPhysicalSockets();
    e->clock = new SteadyClock();
    e->dns = &platform::SystemAdapterDns();
    e->lookup = &platform::SystemHostLookup();
    e->public_resolvers = DefaultPublicDnsResolvers();
    e->extra_trust_anchors_pem = DevAuthorityPem();
    return e;
  }();
  return *env;
}

}  // namespace korvix_engine::network
