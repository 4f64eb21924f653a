/*
 * Turns what was typed in the rule editor into a rule, or refuses it. RuleEditorModel::save passes
 * the target to normalizedTarget, which checks it by mode: domains go through asciiDomainName,
 * which writes non-ASCII labels in punycode, IP ranges through parseIpPrefix, and process names
 * through a limit on length and control characters. Bad input comes back as nullopt at each level,
 * so save returns no rule for it.
 */
#include "app/screens/routing/rule_editor.h"

#include <vector>

#include "support/text/text.h"
#include "support/uri/uri.h"

namespace korvix::screens {

namespace {

bool isLdh(char c) { return korvix::text::IsAsciiAlnum(c) || c == '-'; }

// DNS limits a label to 63 characters. The check runs on the encoded form, so the "xn--" prefix
// counts too.
bool validLdhLabel(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!isLdh(c)) return false;
  }
  return true;
}

// Keeps empty parts: "a..b" gives "a", "", "b", and an empty text gives one empty part, so callers
// may read parts[0]. The parts are views into `s` and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

}  // namespace

std::optional<IpPrefix> parseIpPrefix(std::string_view text) {
  std::vector<std::string_view> parts = split(text, '/');
  if (parts.size() > 2) return std::nullopt;
  std::string_view addr = parts[0];
  // Refuses IPv6 zone ids such as "fe80::1%eth0".
  if (addr.find('%') != std::string_view::npos) return std::nullopt;
  auto ip = korvix::uri::ParseIp(addr);
  if (!ip) return std::nullopt;
  IpPrefix out;
  out.v6 = addr.find(':') != std::string_view::npos;
  if (parts.size() == 1) return out;
  std::string_view len = parts[1];
  if (len.empty() || len.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : len) {
    if (!korvix::text::IsAsciiDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > (out.v6 ? 128 : 32)) return std::nullopt;
  out.prefixLength = value;
  return out;
}

// Punycode as in RFC 3492, for one label and without the "xn--" prefix. "bücher" becomes
// "bcher-kva": the ASCII letters first, then "kva" for the place and value of the ü.
std::optional<std::string> punycodeEncode(std::u32string_view input) {
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  constexpr std::uint32_t initialBias = 72, initialN = 128;
  constexpr std::uint32_t maxInt = 0xFFFFFFFFu;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  // Sets the bias for the next number from the size of the last. For "bücher", delta 745 with 6
  // points is damped to 1 and gives bias 0.
  auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
      delta /= base - tmin;
      k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
  };
  std::string out;
  for (char32_t c : input) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const std::uint32_t b = static_cast<std::uint32_t>(out.size());
  std::uint32_t h = b;
  if (b > 0) out += '-';
  std::uint32_t n = initialN, delta = 0, bias = initialBias;
  while (h < input.size()) {
    std::uint32_t m = maxInt;
    for (char32_t c : input) {
      if (c >= n && c < m) m = c;
    }
    // Checked before the multiplication below, which would otherwise wrap around. For "bücher" it
    // adds (252 - 128) * 6 = 744.
    if (m - n > (maxInt - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c == n) {
        // Writes delta in digits of varying base, lowest first; a digit below its threshold ends
        // the number. 745 gives 10, 21, 0, which is "kva".
        std::uint32_t q = delta;
        for (std::uint32_t k = base;; k += base) {
          std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
          if (q < t) break;
          out += digit(t + (q - t) % (base - t));
          q = (q - t) / (base - t);
        }
        out += digit(q);
        bias = adapt(delta, h + 1, h == b);
        delta = 0;
        ++h;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::string> asciiDomainName(std::string_view text) {
  if (text.empty() || !korvix::text::IsValidUtf8(text)) return std::nullopt;
  std::string out;
  for (std::string_view label : split(text, '.')) {
    bool ascii = true;
    for (unsigned char c : label) ascii = ascii && c < 0x80;
    std::string form;
    // ASCII labels keep their case, while the others are lowercased before encoding.
    if (ascii) {
      form = std::string(label);
    } else {
      std::u32string points;
      std::string_view rest = label;
      while (!rest.empty()) {
        auto r = korvix::text::DecodeRune(rest);
        char32_t cp = korvix::text::ToLower(r.rune);
        // Only letters, digits and "-" may be written in the "xn--" form.
        if (cp >= 0x80 ? !(korvix::text::IsLetter(cp) || korvix::text::IsNumber(cp))
                       : !isLdh(static_cast<char>(cp))) {
          return std::nullopt;
        }
        points.push_back(
            cp >= 0x80 ? cp
                       : static_cast<char32_t>(korvix::text::AsciiToLower(static_cast<char>(cp))));
        // The text was checked as UTF-8 above, so each step moves past one whole character.
        rest.remove_prefix(r.size);
      }
      auto encoded = punycodeEncode(points);
      if (!encoded) return std::nullopt;
      form = "xn--" + *encoded;
    }
    if (!validLdhLabel(form)) return std::nullopt;
    if (!out.empty()) out += '.';
    out += form;
  }
  // Measured on the ASCII form, which can be longer than the typed text.
  if (out.size() > 253) return std::nullopt;
  return out;
}

std::optional<std::string> normalizedTarget(RuleMode mode, std::string_view target) {
  std::string t(korvix::text::TrimSpace(target));
  if (t.empty()) return std::nullopt;
  switch (mode) {
    case RuleMode::domainExact:
    case RuleMode::domainSuffix:
      // Refuses URLs, paths, ports and dots at either end, so a pasted address is rejected and not
      // cut down to its host.
      if (t.find("://") != std::string::npos || t.find('/') != std::string::npos ||
          t.find(':') != std::string::npos || t.front() == '.' || t.back() == '.') {
        return std::nullopt;
      }
      return asciiDomainName(t);
    case RuleMode::ipCidr:
      if (!parseIpPrefix(t)) return std::nullopt;
      return t;
    case RuleMode::processName: {
      // Counts characters, not bytes, so names in any script get the same limit.
      if (!korvix::text::IsValidUtf8(t) || korvix::text::RuneCount(t) > kMaxProcessNameLength) {
        return std::nullopt;
      }
      std::string_view rest = t;
      while (!rest.empty()) {
        auto r = korvix::text::DecodeRune(rest);
        // Refuses control characters, including those from 0x7F to 0x9F.
        if (r.rune < 0x20 || (r.rune >= 0x7F && r.rune <= 0x9F)) return std::nullopt;
        rest.remove_prefix(r.size);
      }
      return t;
    }
  }
  // Reached only by a mode value outside the cases above.
  return std::nullopt;
}

RuleEditorModel RuleEditorModel::forRule(std::optional<RoutingRule> existing) {
  RuleEditorModel m;
  if (existing) {
    m.name = existing->name.value_or("");
    m.target = existing->target;
    m.mode = existing->mode;
    m.outbound = existing->outbound;
    m.enabled = existing->enabled;
  }
  // Moved last, since the fields above are copied from it. Its presence marks an edit and supplies
  // the id in save().
  m.existing = std::move(existing);
  return m;
}

std::optional<RoutingRule> RuleEditorModel::save(const std::string& newId) const {
  auto t = normalizedTarget(mode, target);
  if (!t) return std::nullopt;
  RoutingRule rule;
  rule.id = existing ? existing->id : newId;
  std::string n(korvix::text::TrimSpace(name));
  // A name of blanks alone is stored as no name.
  if (!n.empty()) rule.name = std::move(n);
  rule.enabled = enabled;
  rule.mode = mode;
  rule.target = std::move(*t);
  rule.outbound = outbound;
  return rule;
}

}  // namespace korvix::screens
