// Name resolution outside the tunnel: the stack's own DNS queries over the physical adapter in
// a fixed order of resolvers within one deadline, failing closed. The system resolver is asked
// only when no tunnel-like adapter is up and the adapter has no DNS server of its own (or the
// name is no ordinary DNS name). Failures are errors whose text is a failure kind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine_plugin/network/bound_socket.h"
#include "engine_plugin/network/physical_env.h"

namespace korvix_engine::network {

// The two stages that send queries, replaceable for tests of the order and the budgets.
struct ResolverStages {
  // One UDP exchange; the IPv4 addresses of the answer (host order), empty when none.
  std::function<std::vector<uint32_t>(PhysicalEnv&, const platform::IpAddress& server,
                                      uint32_t if_index, const std::string& host, uint16_t id,
                                      uint32_t timeout_ms)>
      udp;
  // The DNS-over-HTTPS run of one resolution.
  std::function<Result<std::vector<uint32_t>>(PhysicalEnv&, const std::string& host,
                                              uint32_t budget_ms, uint32_t if_index)>
      doh;
};

// True for 1..253 characters of ASCII letters, digits, "-" and "." in labels of 1..63.
bool IsDnsName(std::string_view host);

// Addresses for `host` with `port`: an address literal (IPv4, or IPv6 with or without
// brackets) as it is; otherwise DoH while the own tunnel is up, the adapter's DNS servers and
// the public resolvers over UDP, and last, where allowed, the system resolver. Fails with
// "resolve", "timedOut", "interfaceUnavailable" or "wsa".
Result<std::vector<platform::IpEndpoint>> ResolvePhysical(PhysicalEnv& env, const std::string& host,
                                                          uint16_t port, int32_t timeout_ms,
                                                          uint32_t if_index,
                                                          const ResolverStages* stages = nullptr);

// A DNS-over-HTTPS run over the public resolvers in order, each peer within the run's deadline;
// IPv4 addresses (host order), empty when every peer failed. Fails only with "wsa".
Result<std::vector<uint32_t>> ResolveDoh(PhysicalEnv& env, const std::string& host,
                                         uint32_t budget_ms, uint32_t if_index);

// One query to `server` port 53 from a socket bound to the adapter (0: unbound). Datagrams
// that answer another query id are skipped while the time lasts.
std::vector<uint32_t> UdpDnsExchange(PhysicalEnv& env, const platform::IpAddress& server,
                                     uint32_t if_index, const std::string& host, uint16_t id,
                                     uint32_t timeout_ms);

// The IPv4 DNS servers of the physical adapter `if_index` (0: the egress adapter), else of
// every physical adapter. False when the adapters or their servers cannot be listed.
bool EgressDnsServers(PhysicalEnv& env, uint32_t if_index,
                      std::vector<platform::IpAddress>* servers);

// The system resolver's addresses with the port set; empty on any failure.
std::vector<platform::IpEndpoint> SystemResolve(PhysicalEnv& env, const std::string& host,
                                                uint16_t port);

// The connect resolver of the stack: ResolvePhysical for physical connects, the system
// resolver (address literals as they are) otherwise.
HostResolver PhysicalHostResolver(PhysicalEnv& env);

}  // namespace korvix_engine::network
