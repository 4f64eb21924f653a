/*
 * Turns a host into addresses while keeping the question off any tunnel. ResolvePhysical answers
 * literals itself, then asks DNS over HTTPS if the own tunnel is up, the adapters' DNS servers
 * over UDP, the public resolvers over UDP, and the system's resolver last, only under narrow
 * conditions. An empty address list means no answer and passes control to the next stage, while an
 * error ends the lookup. All stages share one deadline, and a state that cannot be read counts as
 * a failure, not as the absence of a tunnel.
 */
#include "engine_plugin/network/resolver.h"

#include <algorithm>
#include <random>

#include "engine_plugin/core/plugin_events.h"
#include "engine_plugin/network/adapters.h"
#include "engine_plugin/network/dns_message.h"
#include "engine_plugin/network/failure_kind.h"
#include "engine_plugin/network/http_exchange.h"
#include "engine_plugin/network/physical_http.h"
#include "engine_plugin/network/tls_session.h"
#include "support/text/text.h"

namespace korvix_engine::network {
namespace {

using platform::AddressFamily;
using platform::IpAddress;
using platform::IpEndpoint;

constexpr uint32_t kMaxWaitMs = 60000;
// With the own tunnel up, DNS over HTTPS has already had its turn, so each UDP server gets a
// shorter wait.
constexpr uint32_t kUdpWaitOwnTunnelMs = 400;
constexpr uint32_t kUdpWaitMs = 1500;
constexpr uint32_t kDohMaxBudgetMs = 8000;
constexpr size_t kUdpAnswerBytes = 2048;

Error Kind(const char* kind) { return Error::New(kind); }

// Wraps from 65535 to 1, so an id is never 0.
uint16_t NextId(uint16_t id) { return id == 65535 ? 1 : static_cast<uint16_t>(id + 1); }

// The low 16 bits of the clock, with 0 replaced by 1: a tick of 1000000 gives 16960.
uint16_t TickId(PhysicalEnv& env) {
  const auto low = static_cast<uint16_t>(env.clock->NowMs() & 0xFFFF);
  return low == 0 ? 1 : low;
}

uint16_t DrawId(PhysicalEnv& env) {
  // std::random_device may throw where it has no source; the clock then supplies the id.
  try {
    std::random_device device;
    std::mt19937 gen(device());
    return static_cast<uint16_t>(std::uniform_int_distribution<int>(1, 65535)(gen));
  } catch (...) {
    return TickId(env);
  }
}

// Four groups of decimal digits separated by dots, each at most 255 (leading zeros allowed).
bool HasIpv4Shape(std::string_view host) {
  int groups = 0;
  size_t i = 0;
  // The bound includes the end of the text so that a trailing dot, as in "1.2.3.", starts an empty
  // group and is refused.
  while (i <= host.size()) {
    size_t j = i;
    unsigned value = 0;
    while (j < host.size() && host[j] >= '0' && host[j] <= '9') {
      value = value * 10 + static_cast<unsigned>(host[j] - '0');
      // Checked at every digit, so a long run of digits cannot overflow the value.
      if (value > 255) return false;
      ++j;
    }
    if (j == i) return false;
    ++groups;
    if (j == host.size()) break;
    if (host[j] != '.' || groups == 4) return false;
    i = j + 1;
  }
  return groups == 4;
}

std::string_view Unbracketed(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// The highest byte comes first: 0x0A000001 becomes 10.0.0.1.
IpAddress FromHostOrder(uint32_t v4) {
  return IpAddress::V4(static_cast<uint8_t>(v4 >> 24), static_cast<uint8_t>(v4 >> 16),
                       static_cast<uint8_t>(v4 >> 8), static_cast<uint8_t>(v4));
}

std::vector<IpEndpoint> WithPort(const std::vector<uint32_t>& v4, uint16_t port) {
  std::vector<IpEndpoint> out;
  out.reserve(v4.size());
  for (uint32_t a : v4) out.push_back(IpEndpoint{FromHostOrder(a), port});
  return out;
}

Result<std::vector<IpEndpoint>> Complete(std::vector<IpEndpoint> out, const char* via) {
  ReportPluginEvent("dns_physical_complete count=" + std::to_string(out.size()) + " via=" + via);
  return out;
}

Result<std::vector<IpEndpoint>> SystemFallback(PhysicalEnv& env, const std::string& host,
                                               uint16_t port) {
  auto out = SystemResolve(env, host, port);
  if (out.empty()) return Kind(kResolveFailed);
  ReportPluginEvent("dns_system_fallback count=" + std::to_string(out.size()));
  return out;
}

}  // namespace

// Accepts letters, digits and hyphens in labels of 1 to 63 characters, 253 in all. A trailing dot
// is refused, so callers trim it first; an underscore is refused too.
bool IsDnsName(std::string_view host) {
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool ok = korvix::text::IsAsciiAlnum(c) || c == '-';
    if (!ok || ++label > 63) return false;
  }
  return label > 0;
}

// Asks one server and returns an empty list for every kind of failure, so the caller can simply go
// on to the next server.
std::vector<uint32_t> UdpDnsExchange(PhysicalEnv& env, const IpAddress& server, uint32_t if_index,
                                     const std::string& host, uint16_t id, uint32_t timeout_ms) {
  if (server.family != AddressFamily::kIPv4 || timeout_ms == 0) return {};
  // Connect, send and all receives share this deadline; stray datagrams do not extend it.
  const uint64_t deadline = env.clock->NowMs() + timeout_ms;
  auto socket = env.sockets->Open(AddressFamily::kIPv4, platform::SocketType::kDatagram);
  if (!socket.ok()) return {};
  // If the socket cannot be bound to the adapter, nothing is sent, since the query could otherwise
  // leave by another route.
  if (if_index != 0 && !BindSocketToPhysical(env, **socket, if_index, server)) return {};
  const std::vector<uint8_t> query = BuildDnsQuery(host, id);
  const IpEndpoint peer{server, 53};
  uint32_t left = RemainingMs(env, deadline);
  // Connecting a datagram socket sends nothing; it limits what is received to this peer and lets a
  // refused port show up as an error.
  if (left == 0 || !(*socket)->Connect(peer, std::chrono::milliseconds(left)).ok()) return {};
  left = RemainingMs(env, deadline);
  const std::string_view bytes(reinterpret_cast<const char*>(query.data()), query.size());
  if (left == 0 || !(*socket)->SendAll(bytes, std::chrono::milliseconds(left)).ok()) return {};
  std::vector<uint8_t> answer(kUdpAnswerBytes);
  for (;;) {
    left = RemainingMs(env, deadline);
    if (left == 0) return {};
    auto n = (*socket)->ReceiveSome(reinterpret_cast<char*>(answer.data()), answer.size(),
                                    std::chrono::milliseconds(left));
    if (!n.ok()) return {};  // silence, or the server's port refused the query
    // A datagram for another query (a late answer to an earlier one, or a forgery) does not
    // end the wait for ours.
    if (*n < 2 || ((answer[0] << 8) | answer[1]) != id) continue;
    // The first datagram with our id ends the wait even if it holds no usable address.
    return ParseDnsAnswer(std::span<const uint8_t>(answer.data(), *n), id, host);
  }
}

// Returns false only when the DNS lists or adapters cannot be read; true with an empty list means
// that no server is configured. Earlier contents of the list are dropped.
bool EgressDnsServers(PhysicalEnv& env, uint32_t if_index, std::vector<IpAddress>* servers) {
  servers->clear();
  auto lists = env.dns->List();
  auto adapters = ListIpAdapters(env);
  if (!lists.ok() || !adapters.ok()) return false;
  if (if_index == 0) if_index = SelectEgressAdapter(env);
  auto add_from = [&](bool only_index) {
    for (const platform::Adapter& a : *adapters) {
      // Servers of virtual and tunnel adapters are left out in both rounds.
      if (IsVirtualOrTunnelAdapter(&a) || a.index == 0) continue;
      if (only_index && if_index != 0 && a.index != if_index) continue;
      for (const platform::AdapterDnsServers& entry : *lists) {
        if (entry.if_index != a.index) continue;
        for (const IpAddress& ip : entry.servers) {
          if (ip.family == AddressFamily::kIPv4) servers->push_back(ip);
        }
      }
    }
  };
  // The chosen adapter's servers come first; those of the other physical adapters are used only
  // when it has none.
  add_from(true);
  if (servers->empty()) add_from(false);
  ReportPluginEvent(servers->empty()
                        ? "dns_servers_egress_empty ifIndex=" + std::to_string(if_index)
                        : "dns_servers_egress ifIndex=" + std::to_string(if_index) +
                              " count=" + std::to_string(servers->size()));
  return true;
}

std::vector<IpEndpoint> SystemResolve(PhysicalEnv& env, const std::string& host, uint16_t port) {
  std::vector<IpEndpoint> out;
  for (const IpAddress& ip : env.lookup->Resolve(host)) out.push_back(IpEndpoint{ip, port});
  return out;
}

// Asks the public resolvers in turn over HTTPS. Only a failed Winsock start is an error; a name it
// cannot carry, a spent budget or peers without an answer give an empty list.
Result<std::vector<uint32_t>> ResolveDoh(PhysicalEnv& env, const std::string& host,
                                         uint32_t budget_ms, uint32_t if_index) {
  if (!IsDnsName(host) || budget_ms == 0) return std::vector<uint32_t>{};
  if (Error e = EnsureWinsock(env); !e.ok()) return e;
  const uint64_t deadline = env.clock->NowMs() + std::min(budget_ms, kMaxWaitMs);
  uint16_t id = TickId(env);
  const auto& peers = env.public_resolvers;
  // The id moves on in the loop header, so a peer left early through continue uses one up as well.
  for (size_t i = 0; i < peers.size(); ++i, id = NextId(id)) {
    const uint32_t left = RemainingMs(env, deadline);
    if (left < 1) break;
    ReportPluginEvent("dns_doh_peer_begin");
    auto fail = [&](const Error& e) {
      const std::string kind = e.message().empty() ? "unknown" : NormalizeErrorKind(e.message());
      ReportPluginEvent("dns_doh_peer_failed error=" + kind);
    };
    // The peer is reached by its literal address, so this lookup does not need another lookup
    // first.
    auto socket = ConnectPhysicalTcp(env, peers[i].ipv4, 443, deadline, if_index, false);
    if (!socket.ok()) {
      fail(socket.error());
      continue;
    }
    if (RemainingMs(env, deadline) == 0) {
      fail(Kind(kTimedOut));
      continue;
    }
    const std::vector<uint8_t> query = BuildDnsQuery(host, id);
    // The URL carries the peer's host name although the connection went to its address.
    UrlParts url{true, peers[i].doh_host, 443, "/dns-query"};
    const std::map<std::string, std::string> headers{{"Accept", "application/dns-message"},
                                                     {"Content-Type", "application/dns-message"}};
    TlsClientSession tls(env);
    auto response = HttpExchange(env, **socket, url, "POST", headers,
                                 std::string(query.begin(), query.end()), deadline, &tls);
    // Lets go of the connection before the answer is examined or the next peer is tried.
    socket->reset();
    if (!response.ok()) {
      fail(response.error());
      continue;
    }
    if (response->status != 200 || response->body.empty()) continue;
    const auto& body = response->body;
    auto addresses = ParseDnsAnswer(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()), id,
        host);
    // A well-formed answer without addresses is not final; the next peer is asked.
    if (!addresses.empty()) {
      ReportPluginEvent("dns_doh_complete count=" + std::to_string(addresses.size()));
      return addresses;
    }
  }
  return std::vector<uint32_t>{};
}

Result<std::vector<IpEndpoint>> ResolvePhysical(PhysicalEnv& env, const std::string& host,
                                                uint16_t port, int32_t timeout_ms,
                                                uint32_t if_index, const ResolverStages* stages) {
  if (Error e = EnsureWinsock(env); !e.ok()) return e;
  // A zero or negative timeout becomes 1 ms, which still allows a literal to be answered.
  const uint32_t budget =
      timeout_ms <= 0 ? 1 : std::min<uint32_t>(static_cast<uint32_t>(timeout_ms), kMaxWaitMs);
  const uint64_t deadline = env.clock->NowMs() + budget;

  // Address literals need no resolver and no look at the adapters.
  if (HasIpv4Shape(host)) {
    auto ip = IpAddress::Parse(host);
    // Four groups of digits are never looked up as a name, even when the parser refuses them.
    if (!ip.ok()) return Kind(kResolveFailed);
    return std::vector<IpEndpoint>{IpEndpoint{*ip, port}};
  }
  if (auto ip6 = IpAddress::Parse(Unbracketed(host));
      ip6.ok() && ip6->family == AddressFamily::kIPv6) {
    return std::vector<IpEndpoint>{IpEndpoint{*ip6, port}};
  }

  std::string trimmed = TrimTrailingDots(host);
  bool tunnel_like_up = false;
  bool own_tunnel_up = false;
  // Without the adapter list a tunnel cannot be ruled out, so no query is sent at all.
  if (!DetectTunnelAdapters(env, &tunnel_like_up, &own_tunnel_up)) {
    ReportPluginEvent("dns_adapter_enumeration_failed fail_closed=1");
    return Kind(kResolveFailed);
  }
  // A host made only of dots trims to nothing; the system is then given the original text.
  const std::string& system_name = trimmed.empty() ? host : trimmed;
  if (!IsDnsName(trimmed)) {
    // Not a name the stack's own queries can carry: only the system may answer, and only
    // while no tunnel could see the question.
    if (tunnel_like_up) {
      ReportPluginEvent("dns_system_fallback_skipped reason=tunnel_up");
      return Kind(kResolveFailed);
    }
    return SystemFallback(env, system_name, port);
  }
  uint16_t id = DrawId(env);
  std::vector<IpAddress> servers;
  if (!EgressDnsServers(env, if_index, &servers)) {
    ReportPluginEvent("dns_servers_enumeration_failed fail_closed=1");
    return Kind(kResolveFailed);
  }
  const uint32_t adapter = if_index != 0 ? if_index : SelectEgressAdapter(env);
  if (adapter == 0) {
    ReportPluginEvent("dns_physical_egress_unavailable fail_closed=1");
    return Kind(kInterfaceUnavailable);
  }

  // Tests can replace this stage. The id is captured by reference, so each call sends the current
  // one.
  auto udp = [&](const IpAddress& server, uint32_t timeout) {
    return stages && stages->udp ? stages->udp(env, server, adapter, trimmed, id, timeout)
                                 : UdpDnsExchange(env, server, adapter, trimmed, id, timeout);
  };

  if (own_tunnel_up) {
    const uint32_t left = RemainingMs(env, deadline);
    if (left < 1) return Kind(kTimedOut);
    // Time kept back for UDP: 1600 ms with no adapter server, 2000 ms with one or more.
    const uint32_t reserve =
        std::min<uint32_t>(1600 + 400 * static_cast<uint32_t>(servers.size()), 2000);
    // With one server, 30000 ms left gives the 8000 ms cap and 5000 ms gives 3000. With 1500 ms
    // left, less than the reserve, half of it, 750 ms, is used.
    const uint32_t doh_budget = left > reserve ? std::min(left - reserve, kDohMaxBudgetMs)
                                               : std::max<uint32_t>(left / 2, 1);
    ReportPluginEvent("dns_doh_begin priority=1");
    auto answer = stages && stages->doh ? stages->doh(env, trimmed, doh_budget, adapter)
                                        : ResolveDoh(env, trimmed, doh_budget, adapter);
    // An error ends the lookup here; only an empty answer falls through to UDP.
    if (!answer.ok()) return answer.error();
    if (!answer->empty()) return Complete(WithPort(*answer, port), "doh");
    ReportPluginEvent("dns_doh_failed fallback=udp");
  }

  std::vector<IpAddress> publics;
  for (const PublicDnsResolver& r : env.public_resolvers) {
    auto ip = IpAddress::Parse(r.ipv4);
    if (ip.ok() && ip->family == AddressFamily::kIPv4) publics.push_back(*ip);
  }
  const uint32_t wait = own_tunnel_up ? kUdpWaitOwnTunnelMs : kUdpWaitMs;
  auto try_servers = [&](const std::vector<IpAddress>& list) -> std::vector<uint32_t> {
    for (const IpAddress& server : list) {
      const uint32_t left = RemainingMs(env, deadline);
      if (left == 0) continue;
      const uint32_t timeout = std::min(wait, left);
      auto answer = udp(server, timeout);
      // Each query gets its own id, so a late answer to an earlier one is not taken for the
      // current one.
      id = NextId(id);
      if (!answer.empty()) return answer;
    }
    return {};
  };
  if (auto answer = try_servers(servers); !answer.empty())
    return Complete(WithPort(answer, port), "adapter_dns");
  ReportPluginEvent("dns_public_fallback_begin ifIndex=" + std::to_string(adapter));
  if (auto answer = try_servers(publics); !answer.empty())
    return Complete(WithPort(answer, port), "public_dns");
  ReportPluginEvent("dns_physical_empty");

  // The system's resolver is not bound to an adapter, so with a tunnel up its question could go
  // through it.
  if (tunnel_like_up) {
    ReportPluginEvent("dns_system_fallback_skipped reason=tunnel_up");
    return Kind(kResolveFailed);
  }
  // Configured servers that gave no address end the lookup; the system is asked only when the
  // adapters list none.
  if (!servers.empty()) {
    ReportPluginEvent("dns_system_fallback_skipped reason=physical_dns_failed");
    return Kind(kResolveFailed);
  }
  // The queries above may have taken seconds, and a tunnel can come up in that time, so the state
  // is read again.
  bool again_tunnel = false;
  if (!DetectTunnelAdapters(env, &again_tunnel, nullptr) || again_tunnel) {
    ReportPluginEvent("dns_system_fallback_skipped reason=tunnel_state_unverified");
    return Kind(kResolveFailed);
  }
  return SystemFallback(env, system_name, port);
}

// The returned function keeps a reference to env, which must outlive it. The caller's flag picks
// the physical path or the plain system lookup.
HostResolver PhysicalHostResolver(PhysicalEnv& env) {
  return [&env](const std::string& host, uint16_t port, uint64_t deadline_ms, uint32_t if_index,
                bool physical) -> Result<std::vector<IpEndpoint>> {
    if (physical) {
      // A deadline already passed gives 0, which ResolvePhysical raises to 1 ms.
      return ResolvePhysical(env, host, port, static_cast<int32_t>(RemainingMs(env, deadline_ms)),
                             if_index);
    }
    if (auto ip = IpAddress::Parse(Unbracketed(host)); ip.ok())
      return std::vector<IpEndpoint>{IpEndpoint{*ip, port}};
    auto out = SystemResolve(env, host, port);
    if (out.empty()) return Kind(kResolveFailed);
    return out;
  };
}

}  // namespace korvix_engine::network
