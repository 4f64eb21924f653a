#include "engine_helper/diagnostics/scan.h"

#include <array>
#include <cstdint>

namespace korvix::diagnostics::scan {
namespace {

constexpr std::string_view kKelvin = "\xE2\x84\xAA";  // folds with k
constexpr std::string_view kLongS = "\xC5\xBF";       // folds with s

constexpr std::array<std::string_view, 16> kSecretKeys = {
    "authorization", "k-token",   "password",  "passwd", "token", "secret",
    "privatekey",    "publickey", "shortid",   "pbk",    "sid",   "ech",
    "echConfigList", "node_url",  "share_url", "id"};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
bool AsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Hex(char c) { return Digit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f'); }
bool PerlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool StartsWithAt(std::string_view text, std::size_t pos, std::string_view what) {
  return text.size() - pos >= what.size() && text.compare(pos, what.size(), what) == 0;
}

// The length of the one character at `pos` matching the ASCII pattern character `p`, or 0.
std::size_t FoldCharAt(std::string_view text, std::size_t pos, char p) {
  if (pos >= text.size()) return 0;
  char lp = Lower(p);
  if (Lower(text[pos]) == lp) return 1;
  if (lp == 'k' && StartsWithAt(text, pos, kKelvin)) return kKelvin.size();
  if (lp == 's' && StartsWithAt(text, pos, kLongS)) return kLongS.size();
  return 0;
}

// A letter as a case-insensitive "[a-z]" sees it: its length at `pos`, or 0.
std::size_t LetterAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  if (AsciiLetter(text[pos])) return 1;
  if (StartsWithAt(text, pos, kKelvin)) return kKelvin.size();
  if (StartsWithAt(text, pos, kLongS)) return kLongS.size();
  return 0;
}

// The length of a scheme character that ends just before `end` (walking backwards), or 0.
std::size_t SchemeCharBefore(std::string_view text, std::size_t end, std::size_t floor) {
  if (end <= floor) return 0;
  char c = text[end - 1];
  if (AsciiLetter(c) || Digit(c) || c == '+' || c == '.' || c == '-') return 1;
  if (end - floor >= kKelvin.size() && text.substr(end - kKelvin.size(), kKelvin.size()) == kKelvin)
    return kKelvin.size();
  if (end - floor >= kLongS.size() && text.substr(end - kLongS.size(), kLongS.size()) == kLongS)
    return kLongS.size();
  return 0;
}

bool UrlBodyChar(char c) {
  return !(PerlSpace(c) || c == '<' || c == '>' || c == '"' || c == '\'');
}

// The width of the valid UTF-8 sequence at `pos`, or 0 when the byte there starts none.
std::size_t Utf8Width(std::string_view s, std::size_t pos) {
  auto at = [&](std::size_t i) -> int { return i < s.size() ? uint8_t(s[i]) : -1; };
  int b0 = at(pos);
  auto cont = [&](std::size_t i, int lo = 0x80, int hi = 0xBF) {
    int b = at(i);
    return b >= lo && b <= hi;
  };
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(pos + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    int lo = b0 == 0xE0 ? 0xA0 : 0x80;
    int hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(pos + 1, lo, hi) && cont(pos + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    int lo = b0 == 0xF0 ? 0x90 : 0x80;
    int hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(pos + 1, lo, hi) && cont(pos + 2) && cont(pos + 3) ? 4 : 0;
  }
  return 0;
}

// Where a key-value match whose "=" or ":" ends at `a` ends, or npos when it cannot match:
// optional white space, then at least one character other than CR and LF, up to the line end.
std::size_t KeyValueEnd(std::string_view text, std::size_t a) {
  std::size_t b = a;
  while (b < text.size() && PerlSpace(text[b])) ++b;
  if (b < text.size()) {
    std::size_t e = b;
    while (e < text.size() && text[e] != '\r' && text[e] != '\n') ++e;
    return e;
  }
  // Only white space remains: the value is the last blank, tab or form feed in it.
  for (std::size_t j = b; j > a; --j) {
    if (text[j - 1] != '\r' && text[j - 1] != '\n') return j;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t FoldMatchAt(std::string_view text, std::size_t pos, std::string_view pattern) {
  std::size_t i = pos;
  for (char p : pattern) {
    std::size_t n;
    if (AsciiLetter(p)) {
      n = FoldCharAt(text, i, p);
    } else {
      n = (i < text.size() && text[i] == p) ? 1 : 0;
    }
    if (n == 0) return std::string_view::npos;
    i += n;
  }
  return i - pos;
}

bool FoldMatchWhole(std::string_view text, std::string_view pattern) {
  return FoldMatchAt(text, 0, pattern) == text.size();
}

std::string ReplaceUrls(std::string_view text,
                        const std::function<std::string(std::string_view)>& replace) {
  std::string out;
  std::size_t emitted = 0;  // text before this is already in `out`
  std::size_t search = 0;
  while (true) {
    std::size_t q = text.find("://", search);
    if (q == std::string_view::npos) break;
    // The scheme run ends at "://"; the match starts at its first letter.
    std::size_t r = q;
    while (std::size_t n = SchemeCharBefore(text, r, emitted)) r -= n;
    std::size_t p = std::string_view::npos;
    for (std::size_t i = r; i < q;) {
      if (LetterAt(text, i) != 0) {
        p = i;
        break;
      }
      i += 1;
    }
    std::size_t body = q + 3;
    std::size_t end = body;
    while (end < text.size() && UrlBodyChar(text[end])) ++end;
    if (p == std::string_view::npos || end == body) {
      search = q + 1;
      continue;
    }
    out.append(text.substr(emitted, p - emitted));
    out += replace(text.substr(p, end - p));
    emitted = end;
    search = end;
  }
  out.append(text.substr(emitted));
  return out;
}

std::string ReplaceSecrets(
    std::string_view text,
    const std::unordered_map<unsigned char, std::vector<std::string>>& by_first_byte,
    std::string_view replacement) {
  if (by_first_byte.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto it = by_first_byte.find(uint8_t(text[i]));
    std::size_t matched = 0;
    if (it != by_first_byte.end()) {
      for (const std::string& secret : it->second) {
        if (StartsWithAt(text, i, secret)) {
          matched = secret.size();
          break;
        }
      }
    }
    if (matched != 0) {
      out += replacement;
      i += matched;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string ReplaceUuids(std::string_view text, std::string_view replacement) {
  static constexpr std::array<int, 5> kGroups = {8, 4, 4, 4, 12};
  auto uuid_at = [&](std::size_t pos) {
    std::size_t i = pos;
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
      if (g > 0) {
        if (i >= text.size() || text[i] != '-') return false;
        ++i;
      }
      for (int k = 0; k < kGroups[g]; ++k, ++i) {
        if (i >= text.size() || !Hex(text[i])) return false;
      }
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.size() - i >= 36 && Hex(text[i]) && uuid_at(i)) {
      out += replacement;
      i += 36;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string ReplaceKeyValues(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = std::string_view::npos;
    for (std::string_view key : kSecretKeys) {
      std::size_t n = FoldMatchAt(text, i, key);
      if (n == std::string_view::npos) continue;
      std::size_t j = i + n;
      while (j < text.size() && PerlSpace(text[j])) ++j;
      if (j >= text.size() || (text[j] != '=' && text[j] != ':')) continue;
      end = KeyValueEnd(text, j + 1);
      if (end != std::string_view::npos) break;
    }
    if (end != std::string_view::npos) {
      out += replacement;
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string ToValidUtf8(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  bool in_bad_run = false;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t w = Utf8Width(text, i);
    if (w == 0) {
      if (!in_bad_run) out += replacement;
      in_bad_run = true;
      ++i;
      continue;
    }
    in_bad_run = false;
    out.append(text.substr(i, w));
    i += w;
  }
  return out;
}

std::string EscapeLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace korvix::diagnostics::scan
