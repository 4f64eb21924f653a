// What the physical network stack reads and drives: the system's adapters, addresses and
// routes, route lookups and host-route writes, sockets, and the monotonic millisecond clock.
// Production uses the system's; tests hand in fakes and a virtual clock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvix/platform/adapter_dns.h"
#include "korvix/platform/address_table.h"
#include "korvix/platform/physical_route.h"
#include "korvix/platform/physical_socket.h"
#include "korvix/platform/route_table.h"
#include "support/error/error.h"

namespace korvix_engine::network {

namespace platform = korvix::platform;
using korvix::Error;
using korvix::ErrorKind;
using korvix::Result;

// The parts of the system's tables the stack reads, read afresh at every call.
class NetworkTables {
 public:
  virtual ~NetworkTables() = default;
  virtual Result<std::vector<platform::Adapter>> Adapters() = 0;
  virtual Result<std::vector<platform::Route>> Routes(platform::AddressFamily family) = 0;
  virtual Result<std::vector<platform::UnicastAddress>> Addresses(
      platform::AddressFamily family) = 0;
};

class TickClock {
 public:
  virtual ~TickClock() = default;
  // Milliseconds of a monotonic clock; deadlines are values of it.
  virtual uint64_t NowMs() = 0;
  // The pauses between attempts; a virtual clock only moves its time.
  virtual void SleepMs(uint64_t ms);
};

// One public resolver: its IPv4 address for DNS over UDP and the name under which the same
// operator serves DNS-over-HTTPS on port 443.
struct PublicDnsResolver {
  std::string ipv4;
  std::string doh_host;
};

// One lock per peer, so that two requests never replace each other's exclude route for the
// same peer halfway.
class PeerRouteLocks {
 public:
  std::shared_ptr<std::mutex> PeerLock(const platform::IpAddress& peer);

 private:
  std::mutex mu_;
  std::map<std::array<uint8_t, 16>, std::shared_ptr<std::mutex>> peer_locks_;
};

struct PhysicalEnv {
  NetworkTables* tables = nullptr;
  platform::PhysicalRoutes* routes = nullptr;
  platform::PhysicalSockets* sockets = nullptr;
  TickClock* clock = nullptr;
  platform::AdapterDns* dns = nullptr;
  platform::HostLookup* lookup = nullptr;
  // The resolvers tried after the adapter's own, in order.
  std::vector<PublicDnsResolver> public_resolvers;
  // Certificates trusted beside the system's store by every TLS session of this environment.
  // Only tests fill it; the system's environment leaves it empty.
  std::string extra_trust_anchors_pem;
  PeerRouteLocks route_locks;
};

std::vector<PublicDnsResolver> DefaultPublicDnsResolvers();

// The system's tables, routes, sockets and clock; one per process, never destroyed.
PhysicalEnv& SystemPhysicalEnv();

}  // namespace korvix_engine::network
