// Sockets bound to a physical adapter, one timed TCP connect, and the protected TCP connect
// behind the probe: resolve, connect to each address in turn within one deadline, and report
// how long the successful connect took. Failures are errors whose text is a failure kind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine_plugin/network/physical_env.h"

namespace korvix_engine::network {

// Resolves a host for a connect: addresses with the port set, or an error whose text is a
// failure kind. `if_index` is the adapter the caller will bind to (0: the resolver picks).
using HostResolver = std::function<Result<std::vector<platform::IpEndpoint>>(
    const std::string& host, uint16_t port, uint64_t deadline_ms, uint32_t if_index,
    bool physical)>;

// Accepts address literals only; a name fails with "resolve". Callers that must resolve names
// outside the tunnel pass the physical resolver (resolver.h) instead.
Result<std::vector<platform::IpEndpoint>> ResolveLiteralOnly(const std::string& host, uint16_t port,
                                                             uint64_t deadline_ms,
                                                             uint32_t if_index, bool physical);

// Milliseconds left to the deadline: 0 once it has passed, never more than 60000.
uint32_t RemainingMs(PhysicalEnv& env, uint64_t deadline_ms);

// Starts the socket library; "wsa" when it cannot start.
Error EnsureWinsock(PhysicalEnv& env);

// Binds the socket to the adapter for the peer: an exclude route first (IPv4), then the source
// address of the adapter's route to the peer, then the outgoing-interface option. False on any
// failure; the caller still owns (and closes) the socket.
bool BindSocketToPhysical(PhysicalEnv& env, platform::PhysicalSocket& socket, uint32_t if_index,
                          const platform::IpAddress& peer);
// The adapter is chosen for the peer; "interfaceUnavailable" or "bindFailed".
Error BindToEgressInterface(PhysicalEnv& env, platform::PhysicalSocket& socket,
                            const platform::IpAddress& peer);
// The given adapter; "interfaceUnavailable" for 0, "bindFailed" otherwise.
Error BindToInterface(PhysicalEnv& env, platform::PhysicalSocket& socket,
                      const platform::IpAddress& peer, uint32_t if_index);

// Opens, (when physical) binds, connects and closes one TCP socket; the milliseconds the
// connect took.
Result<uint32_t> ConnectBoundSocket(PhysicalEnv& env, const platform::IpEndpoint& peer,
                                    uint32_t timeout_ms, bool physical);

// The probe's connect; the milliseconds of the successful attempt alone. Each attempt may wait
// for all the time left to the deadline.
Result<uint32_t> ProtectedTcpConnect(PhysicalEnv& env, const std::string& host, int32_t port,
                                     int32_t timeout_ms, bool physical,
                                     const HostResolver& resolve = ResolveLiteralOnly);

// The failure kind of a connect error of the platform.
const char* ConnectFailureKind(const Error& e);

}  // namespace korvix_engine::network
