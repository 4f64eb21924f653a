// IP addresses and prefixes as plain values, with a strict text form.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/error/error.h"

namespace korvix::platform {

enum class AddressFamily { kIPv4, kIPv6 };

// "IPv4" or "IPv6".
const char* FamilyName(AddressFamily family);

struct IpAddress {
  AddressFamily family = AddressFamily::kIPv4;
  // Network byte order; IPv4 uses the first 4 bytes, the rest stay zero.
  std::array<uint8_t, 16> bytes{};

  static IpAddress V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // Dotted quad ("10.0.0.1") or RFC 4291 text ("fe80::1", "::ffff:1.2.3.4"); no zone, no
  // leading zeros in IPv4 parts, nothing before or after.
  static Result<IpAddress> Parse(std::string_view text);

  // Dotted quad, or RFC 5952 (lower case, longest zero run compressed).
  std::string ToString() const;
  size_t size() const { return family == AddressFamily::kIPv4 ? 4 : 16; }
  bool IsUnspecified() const;
  bool IsLinkLocalUnicast() const;  // 169.254.0.0/16, fe80::/10
  bool IsMulticast() const;         // 224.0.0.0/4, ff00::/8
  bool IsLoopback() const;          // 127.0.0.0/8, ::1

  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

struct IpPrefix {
  IpAddress address;
  uint8_t length = 0;

  // "address/length" with length 0..32 or 0..128.
  static Result<IpPrefix> Parse(std::string_view text);
  // "address/length", the address as given (not masked).
  std::string ToString() const;
  // The same prefix with the host bits cleared.
  IpPrefix Masked() const;

  friend bool operator==(const IpPrefix&, const IpPrefix&) = default;
};

}  // namespace korvix::platform
