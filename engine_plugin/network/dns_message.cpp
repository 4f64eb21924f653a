/*
 * Encodes a DNS query into bytes and reads the IPv4 addresses out of a reply. Parsing moves one
 * offset forward through the header, the question and the answer records: DecodeDnsName reads the
 * question name so that it can be compared with the host asked for, while SkipName only steps over
 * owner names. Both leave the offset no further than the end of the message on success, and the
 * later length checks rely on that when they subtract it from the size.
 */
#include "engine_plugin/network/dns_message.h"

#include "support/text/text.h"

namespace korvix_engine::network {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kClassIn = 1;
// QR, opcode, TC and RCODE; AA, RD, RA, Z, AD and CD do not matter to us.
constexpr std::uint16_t kFlagsMask = 0xFA0F;
// 0x8180 and 0x8400 both mask to 0x8000 and pass, while 0x8380 with TC set leaves 0x8200 and
// 0x8183 with RCODE 3 leaves 0x8003.
constexpr std::uint16_t kFlagsExpected = 0x8000;
constexpr std::uint16_t kMaxAnswers = 64;
constexpr std::size_t kMaxNameWire = 255;
constexpr int kMaxPointers = 16;

// Reads big-endian without a bounds check, so callers first make sure that at + 1 lies inside the
// message.
std::uint16_t Read16(std::span<const std::uint8_t> m, std::size_t at) {
  return static_cast<std::uint16_t>((m[at] << 8) | m[at + 1]);
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// Steps over an owner name without decoding it; a compression pointer ends the name and is not
// followed.
bool SkipName(std::span<const std::uint8_t> m, std::size_t& pos) {
  std::size_t skipped = 0;
  for (;;) {
    // Tested before each length byte: 255 bytes of labels may still be closed by a zero, 256 may
    // not. It also catches a label that carried pos past the end.
    if (pos >= m.size() || skipped >= 256) return false;
    const std::uint8_t len = m[pos];
    if (len == 0) {
      pos += 1;
      return true;
    }
    if (len >= 192) {
      if (pos + 1 >= m.size()) return false;
      pos += 2;
      return true;
    }
    if (len >= 64) return false;
    pos += 1 + static_cast<std::size_t>(len);
    skipped += 1 + static_cast<std::size_t>(len);
  }
}

}  // namespace

std::vector<std::uint8_t> BuildDnsQuery(std::string_view host, std::uint16_t id) {
  std::vector<std::uint8_t> out;
  // The name needs two bytes more than the host, and type and class need four: "a.example" takes
  // 12 + 9 + 6 = 27.
  out.reserve(kHeaderSize + host.size() + 6);
  Put16(out, id);
  out.push_back(0x01);  // RD only
  out.push_back(0x00);
  Put16(out, 1);  // QDCOUNT
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 0);
  std::size_t start = 0;
  while (start < host.size()) {
    std::size_t dot = host.find('.', start);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view label = host.substr(start, dot - start);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    out.insert(out.end(), label.begin(), label.end());
    start = dot + 1;
  }
  out.push_back(0x00);
  Put16(out, kTypeA);
  Put16(out, kClassIn);
  return out;
}

bool DecodeDnsName(std::span<const std::uint8_t> m, std::size_t& pos, std::string& out) {
  if (pos >= m.size()) return false;
  out.clear();
  std::size_t at = pos;
  std::size_t end_after_first_pointer = 0;
  int pointers = 0;
  std::size_t total = 0;
  for (;;) {
    if (at >= m.size()) return false;
    const std::uint8_t len = m[at];
    if (len == 0) {
      // After a jump the caller has to continue behind the first pointer, not behind the labels it
      // led to.
      pos = pointers > 0 ? end_after_first_pointer : at + 1;
      return true;
    }
    if (len < 64) {
      if (at + 1 + len > m.size()) return false;
      total += 1 + static_cast<std::size_t>(len);
      if (total > kMaxNameWire) return false;
      if (!out.empty()) out.push_back('.');
      for (std::size_t i = 0; i < len; ++i) {
        const char c = korvix::text::AsciiToLower(static_cast<char>(m[at + 1 + i]));
        const bool ok = korvix::text::IsAsciiLower(c) || korvix::text::IsAsciiDigit(c) || c == '-';
        // A dot inside a label is refused too, or the single label "a.b" would read the same as
        // two labels.
        if (!ok) return false;
        out.push_back(c);
      }
      at += 1 + static_cast<std::size_t>(len);
      continue;
    }
    if (len < 192) return false;
    if (at + 1 >= m.size()) return false;
    // A pointer may lead backward, forward or to itself; this count ends a cycle that adds no
    // labels.
    if (++pointers > kMaxPointers) return false;
    if (pointers == 1) end_after_first_pointer = at + 2;
    const std::size_t target = (static_cast<std::size_t>(len & 0x3F) << 8) | m[at + 1];
    if (target >= m.size()) return false;
    at = target;
  }
}

std::vector<std::uint32_t> ParseDnsAnswer(std::span<const std::uint8_t> m,
                                          std::uint16_t expected_id, std::string_view host) {
  if (m.size() < kHeaderSize) return {};
  if (Read16(m, 0) != expected_id) return {};
  if ((Read16(m, 2) & kFlagsMask) != kFlagsExpected) return {};
  const std::uint16_t qdcount = Read16(m, 4);
  const std::uint16_t ancount = Read16(m, 6);
  if (qdcount != 1 || ancount < 1 || ancount > kMaxAnswers) return {};

  std::size_t pos = kHeaderSize;
  std::string qname;
  if (!DecodeDnsName(m, pos, qname)) return {};
  if (m.size() - pos < 4) return {};
  const std::string want = korvix::text::AsciiToLower(TrimTrailingDots(host));
  if (qname != want) return {};
  if (Read16(m, pos) != kTypeA || Read16(m, pos + 2) != kClassIn) return {};
  pos += 4;

  std::vector<std::uint32_t> addresses;
  // One malformed record discards the addresses already collected. Owner names are not compared
  // with the host, so an address listed under a CNAME's target counts as well.
  for (std::uint16_t i = 0; i < ancount; ++i) {
    if (!SkipName(m, pos)) return {};
    if (m.size() - pos < 10) return {};
    const std::uint16_t type = Read16(m, pos);
    const std::uint16_t klass = Read16(m, pos + 2);
    const std::uint16_t rdlength = Read16(m, pos + 8);
    pos += 10;
    if (m.size() - pos < rdlength) return {};
    if (type == kTypeA && klass == kClassIn) {
      if (rdlength != 4) return {};
      addresses.push_back((static_cast<std::uint32_t>(m[pos]) << 24) |
                          (static_cast<std::uint32_t>(m[pos + 1]) << 16) |
                          (static_cast<std::uint32_t>(m[pos + 2]) << 8) | m[pos + 3]);
    }
    pos += rdlength;
  }
  return addresses;
}

std::string TrimTrailingDots(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace korvix_engine::network
