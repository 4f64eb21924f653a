/*
 * Opens TCP sockets, ties them to a physical adapter and times their connects. ProtectedTcpConnect
 * sets one deadline, resolves the host and hands each address with the time left to
 * ConnectBoundSocket, which picks an adapter and binds before it connects. Errors leave here as
 * short kind texts; system codes go into the reported events instead. No state is kept between
 * calls: clock, routes and sockets come from the PhysicalEnv.
 */
#include "engine_plugin/network/bound_socket.h"

#include <algorithm>

#include "engine_plugin/core/plugin_events.h"
#include "engine_plugin/network/adapters.h"
#include "engine_plugin/network/failure_kind.h"

namespace korvix_engine::network {
namespace {

using platform::AddressFamily;
using platform::IpAddress;
using platform::IpEndpoint;

constexpr uint32_t kMaxWaitMs = 60000;

Error Kind(const char* kind) { return Error::New(kind); }

// Zero and negative values become 1, not 0, because a budget of 0 would end in a time-out before
// the first attempt. 120000 becomes 60000.
uint32_t ClampTimeout(int32_t timeout_ms) {
  if (timeout_ms <= 0) return 1;
  return timeout_ms > static_cast<int32_t>(kMaxWaitMs) ? kMaxWaitMs
                                                       : static_cast<uint32_t>(timeout_ms);
}

uint32_t Elapsed(PhysicalEnv& env, uint64_t start) {
  const uint64_t now = env.clock->NowMs();
  // The values are unsigned, so subtracting first would turn a clock that stepped back into a huge
  // duration.
  if (now <= start) return 0;
  const uint64_t d = now - start;
  return d > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

}  // namespace

Result<std::vector<IpEndpoint>> ResolveLiteralOnly(const std::string& host, uint16_t port, uint64_t,
                                                   uint32_t, bool) {
  std::string_view text = host;
  // "[::1]" has 5 characters and becomes "::1". The size check leaves "[]" as it is, and it then
  // fails to parse.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  auto ip = IpAddress::Parse(text);
  if (!ip.ok()) return Kind(kResolveFailed);
  return std::vector<IpEndpoint>{IpEndpoint{*ip, port}};
}

uint32_t RemainingMs(PhysicalEnv& env, uint64_t deadline_ms) {
  const uint64_t now = env.clock->NowMs();
  if (now >= deadline_ms) return 0;
  const uint64_t left = deadline_ms - now;
  return left > kMaxWaitMs ? kMaxWaitMs : static_cast<uint32_t>(left);
}

Error EnsureWinsock(PhysicalEnv& env) {
  if (!env.sockets->Startup().ok()) return Kind(kWsaFailed);
  return {};
}

bool BindSocketToPhysical(PhysicalEnv& env, platform::PhysicalSocket& socket, uint32_t if_index,
                          const IpAddress& peer) {
  if (if_index == 0 || peer.family != socket.family()) return false;
  const std::string index_text = std::to_string(if_index);
  // The pin comes before the lookup and the binds, so a refused route leaves the socket untouched.
  // IPv6 skips it, since EnsureExcludeRoute refuses that family.
  if (peer.family == AddressFamily::kIPv4 && !EnsureExcludeRoute(env, if_index, peer)) {
    ReportPluginEvent("bind_exclude_required_failed ifIndex=" + index_text);
    return false;
  }
  // The lookup is limited to this adapter, so a better route through a tunnel cannot supply the
  // source address.
  auto route = env.routes->BestRoute(peer, if_index);
  if (!route.ok()) {
    ReportPluginEvent("bind_route_failed ifIndex=" + index_text +
                      " winError=" + std::to_string(route.error().system_code()));
    return false;
  }
  // A route without a usable source counts as a failure. No system call failed here, so the event
  // carries code 0.
  if (route->source.family != peer.family || route->source.IsUnspecified()) {
    ReportPluginEvent("bind_route_failed ifIndex=" + index_text + " winError=0");
    return false;
  }
  // The interface first: a link-local source is only valid together with its link.
  if (Error e = socket.SetOutgoingInterface(if_index); !e.ok()) {
    ReportPluginEvent("bind_unicast_if_failed ifIndex=" + index_text +
                      " winError=" + std::to_string(e.system_code()));
    return false;
  }
  // A failure here does not undo the earlier steps: the exclude route and the interface option
  // stay set.
  if (Error e = socket.BindSource(route->source); !e.ok()) {
    ReportPluginEvent("bind_local_failed ifIndex=" + index_text +
                      " winError=" + std::to_string(e.system_code()));
    return false;
  }
  ReportPluginEvent("bind_physical ifIndex=" + index_text + " localBound=1");
  return true;
}

Error BindToInterface(PhysicalEnv& env, platform::PhysicalSocket& socket, const IpAddress& peer,
                      uint32_t if_index) {
  if (if_index == 0) {
    ReportPluginEvent("bind_egress_unavailable");
    return Kind(kInterfaceUnavailable);
  }
  if (!BindSocketToPhysical(env, socket, if_index, peer)) return Kind(kBindFailed);
  return {};
}

Error BindToEgressInterface(PhysicalEnv& env, platform::PhysicalSocket& socket,
                            const IpAddress& peer) {
  uint32_t index = 0;
  if (peer.family == AddressFamily::kIPv4) {
    // The adapter the table itself would use without tunnels: a peer on a second adapter's
    // link stays there; otherwise the best default route decides.
    index = TunnelFreeAdapter(env, peer);
    if (index == 0) index = SelectEgressAdapter(env);
  } else {
    index = SelectPeerRoute(env, peer);
  }
  if (index == 0) {
    if (peer.family == AddressFamily::kIPv4) ReportPluginEvent("bind_egress_unavailable");
    return Kind(kInterfaceUnavailable);
  }
  if (!BindSocketToPhysical(env, socket, index, peer)) return Kind(kBindFailed);
  return {};
}

const char* ConnectFailureKind(const Error& e) {
  // The wait failure is looked for first, through the chain of causes, so it is not reported as a
  // plain connect failure.
  if (e.Is(platform::SocketWaitFailed())) return kSelectFailed;
  if (e.kind() == ErrorKind::kTimeout) return kTimedOut;
  return kConnectFailed;
}

Result<uint32_t> ConnectBoundSocket(PhysicalEnv& env, const IpEndpoint& peer, uint32_t timeout_ms,
                                    bool physical) {
  auto socket = env.sockets->Open(peer.address.family, platform::SocketType::kStream);
  if (!socket.ok()) return Kind(kSocketFailed);
  if (physical) {
    if (Error e = BindToEgressInterface(env, **socket, peer.address); !e.ok()) return e;
  }
  // The clock starts after the bind, so time spent on routes is not part of the result.
  const uint64_t start = env.clock->NowMs();
  Error e = (*socket)->Connect(peer, std::chrono::milliseconds(timeout_ms));
  if (!e.ok()) return Kind(ConnectFailureKind(e));
  return Elapsed(env, start);
}

Result<uint32_t> ProtectedTcpConnect(PhysicalEnv& env, const std::string& host, int32_t port,
                                     int32_t timeout_ms, bool physical,
                                     const HostResolver& resolve) {
  if (Error e = EnsureWinsock(env); !e.ok()) return e;
  // Checked before the cast below, which would turn 65536 into port 0.
  if (port < 1 || port > 65535) return Kind(kConnectFailed);
  const uint32_t budget = ClampTimeout(timeout_ms);
  const uint64_t deadline = env.clock->NowMs() + budget;
  auto addresses = resolve(host, static_cast<uint16_t>(port), deadline, 0, physical);
  if (!addresses.ok()) return addresses.error();
  // Without this, an empty list would skip the loop and be reported as a connect failure.
  if (addresses->empty()) return Kind(kResolveFailed);
  Error last = Kind(kConnectFailed);
  for (size_t i = 0; i < addresses->size(); ++i) {
    const uint32_t left = RemainingMs(env, deadline);
    // Running out of time wins over the error of an earlier address.
    if (left < 1) return Kind(kTimedOut);
    auto ms = ConnectBoundSocket(env, (*addresses)[i], left, physical);
    if (ms.ok()) return *ms;
    last = ms.error();
  }
  return last;
}

}  // namespace korvix_engine::network
