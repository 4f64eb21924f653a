// One end of an IP connection: an address and a port.
#pragma once

#include <cstdint>
#include <string>

#include "korvix/platform/ip_address.h"

namespace korvix::platform {

struct IpEndpoint {
  IpAddress address;
  uint16_t port = 0;  // host order

  // "10.0.0.1:80" or "[2001:db8::1]:80".
  std::string ToString() const;
  friend bool operator==(const IpEndpoint&, const IpEndpoint&) = default;
};

// `e` with an IPv4-mapped IPv6 address turned into the IPv4 address it maps.
IpEndpoint UnmapV4(const IpEndpoint& e);

}  // namespace korvix::platform
