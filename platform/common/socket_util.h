// Socket pieces shared by the backends. Include after the system's socket headers
// (<netinet/in.h> or <ws2tcpip.h>), which declare the sockaddr types and ntohs.
#pragma once

#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "korvix/platform/ip_address.h"
#include "korvix/platform/ip_endpoint.h"

namespace korvix::platform::internal {

// The address and port of an IPv4 or IPv6 socket name; none for any other kind of socket.
inline std::optional<IpEndpoint> FromSockaddr(const sockaddr_storage& ss) {
  IpEndpoint out;
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    std::memcpy(out.address.bytes.data(), &in->sin_addr, 4);
    out.port = ntohs(in->sin_port);
    return out;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    out.address.family = AddressFamily::kIPv6;
    std::memcpy(out.address.bytes.data(), &in6->sin6_addr, 16);
    out.port = ntohs(in6->sin6_port);
    return out;
  }
  return std::nullopt;
}

// The system's form of an address and port; its length. A link-local IPv6 address needs its link:
// `scope` is the interface the socket is steered through.
inline socklen_t ToSockaddr(const IpAddress& ip, uint16_t port, sockaddr_storage& ss,
                            uint32_t scope) {
  std::memset(&ss, 0, sizeof ss);
  if (ip.family == AddressFamily::kIPv4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&ss);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    std::memcpy(&in->sin_addr, ip.bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port);
  std::memcpy(&in6->sin6_addr, ip.bytes.data(), 16);
  if (ip.IsLinkLocalUnicast()) in6->sin6_scope_id = scope;
  return sizeof(sockaddr_in6);
}

// Milliseconds until the deadline for poll (-1: none), 0 when it has passed.
inline int RemainingMs(std::chrono::steady_clock::time_point deadline, bool has_deadline) {
  if (!has_deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count()) + 1;
}

// True for a decimal port number in 0..65535 (digits only).
inline bool IsPortNumber(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535;
}

}  // namespace korvix::platform::internal
