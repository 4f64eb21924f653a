// One end of a TCP connection, as plain bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace korvix::platform {

struct SocketAddress {
  int family = 0;                  // 4, 6, or 0 for anything that is not TCP over IP
  std::array<uint8_t, 16> addr{};  // IPv4 in the first four bytes; network order
  uint16_t port = 0;               // host order

  static SocketAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    SocketAddress s;
    s.family = 4;
    s.addr = {a, b, c, d};
    s.port = port;
    return s;
  }
  // "127.0.0.1:8080" or "[::1]:8080".
  std::string ToString() const;
};

}  // namespace korvix::platform
