/*
 * Splits URLs into their parts, decodes percent escapes and query pairs, and converts IP addresses
 * between text and bytes. Parse cuts off the fragment and passes the rest to ParseWithoutFragment,
 * which peels off scheme and query, then the authority, and decodes what remains as the path.
 * Splitting comes before decoding throughout, so an escaped delimiter stays data and cannot move a
 * boundary. Unescape is the shared decoder, steered by Mode, and ParseHost relies on ParseIp for
 * bracketed addresses. Failures travel back as Error values, except in ParseQuery, which notes the
 * first one and goes on.
 */
#include "support/uri/uri.h"

#include <cstdio>

#include "support/text/text.h"

namespace korvix::uri {
namespace {

// Only kHost, kZone and kQueryComponent change what Unescape does; the other modes decode alike
// and keep "+".
enum class Mode { kPath, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

// Whether a byte must be escaped in a host name (the only mode where unescaping checks
// unescaped bytes).
bool ShouldEscapeInHost(unsigned char c) {
  if (text::IsAsciiAlnum(static_cast<char>(c))) return false;
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    default:
      return true;
  }
}

// Works in two passes: the first validates every escape and looks for anything to change, the
// second decodes. The second pass reads two characters past each "%" without a bounds check, which
// holds only because the first has run.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::size_t escapes = 0;
  bool has_plus = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      ++escapes;
      if (i + 2 >= s.size() || !text::IsHexDigit(s[i + 1]) || !text::IsHexDigit(s[i + 2])) {
        return Error::New("invalid URL escape", ErrorKind::kInvalidArgument);
      }
      const int v = text::HexValue(s[i + 1]) << 4 | text::HexValue(s[i + 2]);
      // A first hex digit below 8 means an ASCII byte. In a host only "%25" may stand for one, so
      // "%41" fails while "%C3%A9" is decoded.
      if (mode == Mode::kHost && text::HexValue(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Error::New("invalid URL escape in host", ErrorKind::kInvalidArgument);
      }
      // A zone is looser than a host: an escaped blank or any byte allowed bare in a host passes,
      // so "%20" and "%41" are accepted but "%2F" is not.
      if (mode == Mode::kZone && s.substr(i, 3) != "%25" && v != ' ' &&
          ShouldEscapeInHost(static_cast<unsigned char>(v))) {
        return Error::New("invalid URL escape in zone", ErrorKind::kInvalidArgument);
      }
      i += 3;
    } else if (c == '+') {
      has_plus = mode == Mode::kQueryComponent;
      ++i;
    } else {
      const auto u = static_cast<unsigned char>(c);
      // Bytes from 0x80 up are let through unescaped, so UTF-8 host names pass.
      if ((mode == Mode::kHost || mode == Mode::kZone) && u < 0x80 && ShouldEscapeInHost(u)) {
        return Error::New("invalid character in host name", ErrorKind::kInvalidArgument);
      }
      ++i;
    }
  }
  if (escapes == 0 && !has_plus) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      out.push_back(static_cast<char>(text::HexValue(s[i + 1]) << 4 | text::HexValue(s[i + 2])));
      // The loop adds the third step over the escape.
      i += 2;
    } else if (c == '+' && mode == Mode::kQueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Expects the text from the ":" on. Both "" and ":" pass; the digits are checked for form and not
// converted to a number.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "%" is accepted here because Unescape checks the escapes later, and "@" because the authority is
// split at its last one.
bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (text::IsAsciiAlnum(static_cast<char>(c))) continue;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      return Error::New("missing ']' in host", ErrorKind::kInvalidArgument);
    }
    // After the closing bracket only a port may follow, or nothing.
    if (!ValidOptionalPort(host.substr(close + 1))) {
      return Error::New("invalid port after host", ErrorKind::kInvalidArgument);
    }
    const std::string_view inner = host.substr(1, close - 1);
    const std::size_t zone = inner.find("%25");
    const std::string_view address = zone == std::string_view::npos ? inner : inner.substr(0, zone);
    const auto ip = ParseIp(address);
    // ParseIp also accepts dotted IPv4, so that form has to be refused separately inside brackets.
    if (!ip || ip->is_v4) {
      return Error::New("brackets in host must hold an IPv6 address", ErrorKind::kInvalidArgument);
    }
    if (zone != std::string_view::npos) {
      // Address, zone and tail are decoded apart because the zone has its own rules.
      // "[fe80::1%25en0]:80" splits into "[fe80::1", "%25en0" and "]:80", and gives
      // "[fe80::1%en0]:80".
      auto h1 = Unescape(host.substr(0, 1 + zone), Mode::kHost);
      if (!h1.ok()) return h1.error();
      auto h2 = Unescape(host.substr(1 + zone, close - 1 - zone), Mode::kZone);
      if (!h2.ok()) return h2.error();
      auto h3 = Unescape(host.substr(close), Mode::kHost);
      if (!h3.ok()) return h3.error();
      return h1.value() + h2.value() + h3.value();
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Only the text from the last ":" is checked as a port; the host part before it is left to
    // Unescape.
    if (!ValidOptionalPort(host.substr(colon))) {
      return Error::New("invalid port after host", ErrorKind::kInvalidArgument);
    }
  }
  return Unescape(host, Mode::kHost);
}

// The host is handled first, so its error wins over one in the user information. On failure url
// may be partly filled, and the caller must discard it.
Error ParseAuthority(std::string_view authority, Url& url) {
  const std::size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host.ok()) return host.error();
  url.host = std::move(host.value());
  if (at == std::string_view::npos) return Error();
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) {
    return Error::New("invalid userinfo", ErrorKind::kInvalidArgument);
  }
  url.has_user = true;
  url.raw_userinfo = std::string(userinfo);
  // The split uses the undecoded text: "a%3Ab:c" gives name "a:b" and password "c". Without a
  // colon, substr takes the whole text as the name.
  const std::size_t colon = userinfo.find(':');
  auto name = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!name.ok()) return name.error();
  url.username = std::move(name.value());
  if (colon != std::string_view::npos) {
    auto pass = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!pass.ok()) return pass.error();
    url.password = std::move(pass.value());
    // Separates "user:" with an empty password from "user" with none.
    url.has_password = true;
  }
  return Error();
}

// Splits "scheme:rest"; no scheme when the text does not start with one.
Result<std::pair<std::string_view, std::string_view>> GetScheme(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (text::IsAsciiAlpha(c)) continue;
    if (text::IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with a digit or sign, so "1a:b" comes back whole with no scheme. An
      // empty scheme, as in ":b", is an error instead.
      if (i == 0) return std::pair{std::string_view(), raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error::New("missing protocol scheme", ErrorKind::kInvalidArgument);
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    return std::pair{std::string_view(), raw};
  }
  return std::pair{std::string_view(), raw};
}

Result<Url> ParseWithoutFragment(std::string_view raw) {
  for (char c : raw) {
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
    // make them look like control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      return Error::New("invalid control character in URL", ErrorKind::kInvalidArgument);
    }
  }
  Url url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  auto split = GetScheme(raw);
  if (!split.ok()) return split.error();
  auto [scheme, rest] = split.value();
  url.scheme.reserve(scheme.size());
  for (char c : scheme) url.scheme.push_back(text::AsciiToLower(c));

  const std::size_t q = rest.find('?');
  if (q != std::string_view::npos && q == rest.size() - 1) {
    url.force_query = true;
    rest = rest.substr(0, q);
  } else if (q != std::string_view::npos) {
    url.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  // With a scheme, text such as "mailto:a@b" is stored undecoded as opaque and parsing ends.
  // Without one, a colon before the first "/" is refused, so "1a:b/c" fails but "x/1a:b" is a
  // plain path.
  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Error::New("first path segment in URL cannot contain colon",
                        ErrorKind::kInvalidArgument);
    }
  }

  const bool has_authority = rest.size() >= 2 && rest[0] == '/' && rest[1] == '/' &&
                             (!url.scheme.empty() || !(rest.size() >= 3 && rest[2] == '/'));
  if (has_authority) {
    std::string_view authority = rest.substr(2);
    // Cleared first, so that an authority without a slash leaves an empty path.
    rest = std::string_view();
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error err = ParseAuthority(authority, url); !err.ok()) return err;
  }
  auto path = Unescape(rest, Mode::kPath);
  if (!path.ok()) return path.error();
  url.path = std::move(path.value());
  return url;
}

// Dotted IPv4 into out[0..3]; four decimal fields, each at most 255, no leading zeros.
bool ParseIpv4(std::string_view s, std::uint8_t* out) {
  // Fields are stored as each dot is reached, so out can be partly written when this returns
  // false.
  int pos = 0;
  int val = 0;
  int digits = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      // A second digit after a lone 0 is a leading zero: "0" passes, "01" fails.
      if (digits == 1 && val == 0) return false;
      val = val * 10 + (c - '0');
      ++digits;
      // Testing after each digit also keeps val too small to overflow.
      if (val > 255) return false;
    } else if (c == '.') {
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') return false;
      if (pos == 3) return false;
      out[pos++] = static_cast<std::uint8_t>(val);
      val = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  if (pos < 3 || digits == 0) return false;
  out[3] = static_cast<std::uint8_t>(val);
  return true;
}

// Fills ip from the front, with i as the next byte to write and ellipsis as the byte position
// where "::" stood, or -1. Bytes read after the "::" are moved to the end once the total is known.
bool ParseIpv6(std::string_view s, std::uint8_t* ip) {
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) {
      for (int k = 0; k < 16; ++k) ip[k] = 0;
      return true;
    }
  }
  int i = 0;
  while (i < 16) {
    std::size_t off = 0;
    std::uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      const char c = s[off];
      if (!text::IsHexDigit(c)) break;
      // A fifth hex digit is refused, so acc fits in the two bytes written below.
      if (off > 3) return false;
      acc = (acc << 4) + static_cast<std::uint32_t>(text::HexValue(c));
    }
    if (off == 0) return false;
    if (off < s.size() && s[off] == '.') {
      // Without "::" a dotted tail must fill exactly the last four bytes. s still begins at this
      // field, so ParseIpv4 reads again the digits already scanned as hex.
      if (ellipsis < 0 && i != 12) return false;
      if (i + 4 > 16) return false;
      if (!ParseIpv4(s, ip + i)) return false;
      s = std::string_view();
      i += 4;
      break;
    }
    ip[i] = static_cast<std::uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<std::uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    // A single colon at the end, as in "1:", has no group after it and fails.
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Text left over after 16 bytes means too many groups.
  if (!s.empty()) return false;
  if (i < 16) {
    if (ellipsis < 0) return false;
    const int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (int j = ellipsis; j < ellipsis + n; ++j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    // With all 16 bytes written, "::" would stand for no group at all.
    return false;
  }
  return true;
}

}  // namespace

std::string Url::Hostname() const {
  std::string_view h = host;
  const std::size_t colon = h.rfind(':');
  // For a bare "[::1]" the last colon starts ":1]", which is not a port, so nothing is cut and
  // only the brackets go. "[::1]:80" loses ":80" first.
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) h = h.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string Url::Port() const {
  std::string_view h = host;
  const std::size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    return std::string(h.substr(colon + 1));
  }
  return std::string();
}

Result<Url> Parse(std::string_view text) {
  // Cutting here first makes a "?" after the "#" part of the fragment. A lone trailing "#" leaves
  // both fragment fields empty, as if it were absent.
  const std::size_t hash = text.find('#');
  auto url = ParseWithoutFragment(text.substr(0, hash));
  if (!url.ok()) return Error::Wrap("parse URL", url.error());
  if (hash != std::string_view::npos && hash + 1 < text.size()) {
    const std::string_view raw = text.substr(hash + 1);
    auto frag = Unescape(raw, Mode::kFragment);
    if (!frag.ok()) return Error::Wrap("parse URL", frag.error());
    url.value().fragment = std::move(frag.value());
    url.value().raw_fragment = std::string(raw);
  }
  return url;
}

Result<std::string> QueryUnescape(std::string_view text) {
  return Unescape(text, Mode::kQueryComponent);
}

Result<std::string> PathUnescape(std::string_view text) { return Unescape(text, Mode::kPath); }

std::string Values::Get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.empty()) return std::string();
  return it->second.front();
}

bool Values::Has(std::string_view key) const { return values_.find(key) != values_.end(); }

// The pointer leads into the map and stays valid when Add inserts other keys, but adding to the
// same key can move the strings it holds. It is null for an absent key.
const std::vector<std::string>* Values::All(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

void Values::Add(std::string key, std::string value) {
  auto it = values_.find(key);
  // key is moved only when it is new; an existing entry just gains a value.
  if (it == values_.end()) it = values_.emplace(std::move(key), std::vector<std::string>()).first;
  it->second.push_back(std::move(value));
}

// Each round removes one segment from rest, so the loop ends. "a=1&b;c=2&a=3" gives a the values 1
// and 3 and reports the middle segment.
ParsedQuery ParseQuery(std::string_view raw_query) {
  ParsedQuery out;
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view segment = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // The test sees undecoded text, so "%3B" is an ordinary character of a key or value.
    if (segment.find(';') != std::string_view::npos) {
      if (out.error.ok()) {
        out.error = Error::New("invalid semicolon separator in query", ErrorKind::kInvalidArgument);
      }
      continue;
    }
    if (segment.empty()) continue;
    const std::size_t eq = segment.find('=');
    auto key = QueryUnescape(segment.substr(0, eq));
    if (!key.ok()) {
      if (out.error.ok()) out.error = key.error();
      continue;
    }
    // "a" and "a=" both store an empty value.
    auto value =
        QueryUnescape(eq == std::string_view::npos ? std::string_view() : segment.substr(eq + 1));
    if (!value.ok()) {
      if (out.error.ok()) out.error = value.error();
      continue;
    }
    out.values.Add(std::move(key.value()), std::move(value.value()));
  }
  return out;
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  for (char c : text) {
    if (c == '.') {
      IpAddress ip;
      ip.is_v4 = true;
      if (!ParseIpv4(text, ip.bytes.data())) return std::nullopt;
      return ip;
    }
    if (c == ':') {
      IpAddress ip;
      if (!ParseIpv6(text, ip.bytes.data())) return std::nullopt;
      return ip;
    }
    if (c == '%') return std::nullopt;
  }
  return std::nullopt;
}

std::string FormatIp(const IpAddress& ip) {
  const std::uint8_t* b = ip.bytes.data();
  bool mapped = !ip.is_v4;
  // Mapped means ten zero bytes followed by two of 0xff; the last four then hold the IPv4 address.
  for (int i = 0; mapped && i < 10; ++i) mapped = b[i] == 0;
  mapped = mapped && b[10] == 0xff && b[11] == 0xff;
  if (ip.is_v4 || mapped) {
    const std::uint8_t* v4 = ip.is_v4 ? b : b + 12;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", v4[0], v4[1], v4[2], v4[3]);
    return buf;
  }
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  int zero_start = -1;
  int zero_len = 0;
  for (int i = 0; i < 8; ++i) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs: groups 1,0,0,2,0,0,3,4 print as
    // "1::2:0:0:3:4".
    if (j - i >= 2 && j - i > zero_len) {
      zero_start = i;
      zero_len = j - i;
    }
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == zero_start) {
      out += "::";
      // One less than the run, because the loop adds the last step.
      i += zero_len - 1;
      continue;
    }
    // No separator at the start or right after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out.push_back(':');
    char buf[8];
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    out += buf;
  }
  return out;
}

}  // namespace korvix::uri
