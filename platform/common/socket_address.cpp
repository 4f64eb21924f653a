/*
 * Writes a socket address with its port as text, choosing the form by the family number.
 */
#include "korvix/platform/socket_address.h"

#include <cstdio>

namespace korvix::platform {

std::string SocketAddress::ToString() const {
  char buf[64];
  if (family == 4) {
    std::snprintf(buf, sizeof(buf), "%u.%u.%u.%u:%u", addr[0], addr[1], addr[2], addr[3], port);
    return buf;
  }
  if (family == 6) {
    std::string out = "[";
    // Zero groups are written out and not shortened: ::1 with port 80 gives
    // "[0:0:0:0:0:0:0:1]:80".
    for (int i = 0; i < 16; i += 2) {
      if (i) out.push_back(':');
      std::snprintf(buf, sizeof(buf), "%x",
                    (addr[static_cast<size_t>(i)] << 8) | addr[static_cast<size_t>(i) + 1]);
      out += buf;
    }
    std::snprintf(buf, sizeof(buf), "]:%u", port);
    return out + buf;
  }
  return "?";
}

}  // namespace korvix::platform
