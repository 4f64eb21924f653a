/*
 * Turns IP addresses and prefixes into bytes and back. Parse picks the IPv4 or IPv6 reader by
 * whether the text holds a colon, and the readers fill the bytes in network order, which the class
 * checks and Masked then read directly. ToString writes the short IPv6 form, so different
 * spellings of one address give the same text. Malformed text comes back as an kInvalidArgument
 * error.
 */
#include "korvix/platform/ip_address.h"

#include <cstdio>

#include "support/text/text.h"

namespace korvix::platform {
namespace {

// At most 64 characters of the input are quoted, which bounds the message however long the text
// is.
Error Invalid(std::string_view what, std::string_view text) {
  return Error::New(
      std::string("invalid ") + std::string(what) + " \"" +
          (text.size() > 64 ? std::string(text.substr(0, 64)) + "..." : std::string(text)) + "\"",
      ErrorKind::kInvalidArgument);
}

// On failure out may be partly written, so the caller must discard it.
bool ParseV4(std::string_view s, uint8_t out[4]) {
  int part = 0;
  size_t i = 0;
  while (part < 4) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    size_t start = i;
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + unsigned(s[i] - '0');
      // Checked after each digit, so v cannot overflow: "256" fails at its last digit, and a
      // fourth digit fails whatever its value.
      if (v > 255 || i - start >= 3) return false;
      ++i;
    }
    if (i - start > 1 && s[start] == '0') return false;  // no leading zeros
    out[part++] = static_cast<uint8_t>(v);
    if (part < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  return i == s.size();
}

// Collects the groups from left to right, remembers in gap how many stood before "::", and spreads
// them over the eight places at the end.
bool ParseV6(std::string_view s, uint8_t out[16]) {
  uint16_t groups[8] = {};
  int count = 0;
  int gap = -1;  // index where "::" stands
  size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    gap = 0;
    i = 2;
    if (i == s.size()) {
      for (int k = 0; k < 16; ++k) out[k] = 0;
      return true;
    }
  } else if (!s.empty() && s[0] == ':') {
    return false;
  }
  while (i < s.size()) {
    if (count == 8) return false;
    // An embedded IPv4 tail.
    size_t dot = s.find('.', i);
    size_t colon = s.find(':', i);
    // A dot before the next colon means that the rest must be an IPv4 address.
    if (dot != std::string_view::npos && (colon == std::string_view::npos || dot < colon)) {
      if (count > 6) return false;
      uint8_t v4[4];
      if (!ParseV4(s.substr(i), v4)) return false;
      groups[count++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
      groups[count++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
      i = s.size();
      break;
    }
    unsigned v = 0;
    size_t start = i;
    while (i < s.size() && text::HexValue(s[i]) >= 0) {
      if (i - start >= 4) return false;
      v = v * 16 + unsigned(text::HexValue(s[i]));
      ++i;
    }
    if (i == start) return false;
    groups[count++] = static_cast<uint16_t>(v);
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      // A second "::" would leave open how many zeros each one stands for.
      if (gap >= 0) return false;
      gap = count;
      ++i;
      if (i == s.size()) break;
    } else if (i == s.size()) {
      return false;  // trailing single colon
    }
  }
  if (gap < 0 && count != 8) return false;
  // "::" has to stand for at least one zero group, so eight written groups beside it are refused.
  if (gap >= 0 && count > 7) return false;
  uint16_t full[8] = {};
  if (gap < 0) {
    for (int k = 0; k < 8; ++k) full[k] = groups[k];
  } else {
    // For "1::2", count is 2 and gap is 1, so tail is 1: the 1 goes to place 0, the 2 to place 7,
    // and the places between stay zero.
    int tail = count - gap;
    for (int k = 0; k < gap; ++k) full[k] = groups[k];
    for (int k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
  }
  for (int k = 0; k < 8; ++k) {
    out[2 * k] = static_cast<uint8_t>(full[k] >> 8);
    out[2 * k + 1] = static_cast<uint8_t>(full[k]);
  }
  return true;
}

}  // namespace

const char* FamilyName(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? "IPv4" : "IPv6";
}

// Sets no family and so counts on a new IpAddress being IPv4, as Parse does for text without a
// colon.
IpAddress IpAddress::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress ip;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

Result<IpAddress> IpAddress::Parse(std::string_view text) {
  IpAddress ip;
  if (text.find(':') == std::string_view::npos) {
    if (!ParseV4(text, ip.bytes.data())) return Invalid("IP address", text);
    return ip;
  }
  ip.family = AddressFamily::kIPv6;
  if (!ParseV6(text, ip.bytes.data())) return Invalid("IP address", text);
  return ip;
}

std::string IpAddress::ToString() const {
  char buf[64];
  if (family == AddressFamily::kIPv4) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return buf;
  }
  uint16_t g[8];
  for (int k = 0; k < 8; ++k) g[k] = static_cast<uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
  int best = -1, best_len = 0;
  for (int k = 0; k < 8;) {
    if (g[k] != 0) {
      ++k;
      continue;
    }
    int j = k;
    while (j < 8 && g[j] == 0) ++j;
    // Only runs of two or more zero groups count, and the strict comparison keeps the first of
    // equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
    if (j - k > best_len && j - k >= 2) {
      best = k;
      best_len = j - k;
    }
    k = j;
  }
  std::string out;
  for (int k = 0; k < 8; ++k) {
    if (k == best) {
      out += "::";
      // Steps to the last group of the run; the loop's own ++k then leaves it.
      k += best_len - 1;
      continue;
    }
    // After "::" the text already ends in a colon, so no other is added.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[k]);
    out += buf;
  }
  return out;
}

bool IpAddress::IsUnspecified() const {
  for (size_t k = 0; k < size(); ++k) {
    if (bytes[k] != 0) return false;
  }
  return true;
}

bool IpAddress::IsLinkLocalUnicast() const {
  if (family == AddressFamily::kIPv4) return bytes[0] == 169 && bytes[1] == 254;
  // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
  return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

bool IpAddress::IsMulticast() const {
  if (family == AddressFamily::kIPv4) return (bytes[0] & 0xf0) == 224;
  return bytes[0] == 0xff;
}

bool IpAddress::IsLoopback() const {
  if (family == AddressFamily::kIPv4) return bytes[0] == 127;
  for (int k = 0; k < 15; ++k) {
    if (bytes[k] != 0) return false;
  }
  return bytes[15] == 1;
}

Result<IpPrefix> IpPrefix::Parse(std::string_view text) {
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return Invalid("IP prefix", text);
  auto addr = IpAddress::Parse(text.substr(0, slash));
  // Reports the whole prefix and not only the address part.
  if (!addr.ok()) return Invalid("IP prefix", text);
  std::string_view len = text.substr(slash + 1);
  // At most three digits keep v at 999 or below, and the range check further down comes before it
  // is narrowed to a byte.
  if (len.empty() || len.size() > 3 || (len.size() > 1 && len[0] == '0'))
    return Invalid("IP prefix", text);
  unsigned v = 0;
  for (char c : len) {
    if (c < '0' || c > '9') return Invalid("IP prefix", text);
    v = v * 10 + unsigned(c - '0');
  }
  if (v > addr->size() * 8) return Invalid("IP prefix", text);
  return IpPrefix{*addr, static_cast<uint8_t>(v)};
}

std::string IpPrefix::ToString() const { return address.ToString() + "/" + std::to_string(length); }

IpPrefix IpPrefix::Masked() const {
  IpPrefix p = *this;
  for (size_t k = 0; k < 16; ++k) {
    // The number of prefix bits from this byte on. With length 65, byte 8 gets 1 and is masked
    // with 0x80, and the later bytes are cleared.
    int keep = int(length) - int(k) * 8;
    if (keep >= 8) continue;
    if (keep <= 0) {
      p.address.bytes[k] = 0;
    } else {
      p.address.bytes[k] &= static_cast<uint8_t>(0xff << (8 - keep));
    }
  }
  return p;
}

}  // namespace korvix::platform
