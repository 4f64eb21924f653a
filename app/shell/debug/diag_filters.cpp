/*
 * Keeps secrets out in two ways. The small filters judge one short value and give back a fixed
 * word, or false, when it fails. sanitizeDiagnosticText instead rewrites a whole text in passes,
 * each working on the output of the one before: URLs, UUIDs, key and value pairs, then whole
 * lines. The scanners walk UTF-8 bytes with plain indexes, so each has to keep its index within
 * the text.
 */
#include "app/shell/debug/diag_filters.h"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include "support/secrets/secret_keys.h"
#include "support/text/text.h"
#include "support/uri/uri.h"

namespace korvix::diag {
namespace {

// at must not exceed s.size(); beyond it the unsigned subtraction would wrap and pass the length
// test.
bool StartsWithNoCase(std::string_view s, size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  return text::EqualFoldAscii(s.substr(at, prefix.size()), prefix);
}

// A UUID (8-4-4-4-12 hexadecimal digits) starting at `at`.
bool UuidAt(std::string_view s, size_t at) {
  // Nothing is asked of the characters around the match, so a UUID glued to other letters or
  // digits is found too.
  static constexpr std::array<int, 5> kGroups = {8, 4, 4, 4, 12};
  size_t i = at;
  for (size_t g = 0; g < kGroups.size(); ++g) {
    if (g > 0) {
      if (i >= s.size() || s[i] != '-') return false;
      ++i;
    }
    for (int k = 0; k < kGroups[g]; ++k, ++i) {
      if (i >= s.size() || !text::IsHexDigit(s[i])) return false;
    }
  }
  return true;
}
constexpr size_t kUuidLength = 36;

bool ContainsUuid(std::string_view s) {
  for (size_t i = 0; i + kUuidLength <= s.size(); ++i) {
    if (UuidAt(s, i)) return true;
  }
  return false;
}

// The white space of the scripting language these rules were written in: Unicode white space,
// plus the byte order mark.
bool IsWs(char32_t r) { return text::IsSpace(r) || r == 0xFEFF; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Skips white space (bytes of a UTF-8 text) from `i`.
size_t SkipWs(std::string_view s, size_t i) {
  while (i < s.size()) {
    text::DecodedRune d = text::DecodeRune(s.substr(i));
    // A decoded size of 0 must stop the loop, or i would stay where it is forever.
    if (!IsWs(d.rune) || d.size == 0) break;
    i += d.size;
  }
  return i;
}

// The end of the line that starts or continues at `i` ("." matches no line terminator).
size_t LineEnd(std::string_view s, size_t i) {
  while (i < s.size()) {
    if (IsLineEnd(s[i])) break;
    if (s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0) break;
    ++i;
  }
  return i;
}

bool IsSchemeChar(char c) { return text::IsAsciiAlnum(c) || c == '+' || c == '.' || c == '-'; }
// Commas and parentheses do not end a URL, so they are replaced along with it.
bool EndsUrl(char c) {
  return c == '<' || c == '>' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\n' ||
         c == '\r' || c == '\f' || c == '\v';
}

std::string UrlReplacement(std::string_view url) {
  Result<uri::Url> parsed = uri::Parse(std::string(url));
  if (!parsed.ok() || parsed->Hostname().empty()) return "[redacted-url]";
  std::string host = parsed->Hostname();
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string port = parsed->Port();
  const std::string scheme = text::AsciiToLower(parsed->scheme);
  if (port.empty() && scheme == "http") port = "80";
  if (port.empty() && scheme == "https") port = "443";
  if (!port.empty()) out += ":" + port;
  return out;
}

std::string ReplaceUrls(std::string_view s) {
  std::string out;
  // Everything before copied is already in out. The walk back over the scheme stops there, so no
  // byte is written twice.
  size_t copied = 0;
  size_t i = 0;
  while (true) {
    size_t sep = s.find("://", i);
    if (sep == std::string_view::npos) break;
    size_t start = sep;
    while (start > copied && IsSchemeChar(s[start - 1])) --start;
    while (start < sep && !text::IsAsciiAlpha(s[start]))
      ++start;  // the scheme begins with a letter
    if (start == sep) {
      i = sep + 3;
      continue;
    }
    size_t end = sep + 3;
    while (end < s.size() && !EndsUrl(s[end])) ++end;
    out.append(s.substr(copied, start - copied));
    out += UrlReplacement(s.substr(start, end - start));
    copied = i = end;
  }
  out.append(s.substr(copied));
  return out;
}

std::string ReplaceUuids(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (i + kUuidLength <= s.size() && UuidAt(s, i)) {
      out += "[redacted-id]";
      i += kUuidLength;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

// Replaces every `key` (one of `keys`, tried in order at each position), optional white space,
// "=" or ":", optional white space and the rest of the line with `replacement`.
template <size_t N>
std::string ReplaceKeyValues(std::string_view s, const std::array<std::string_view, N>& keys,
                             std::string_view replacement) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // Keys match inside words as well: in "pid=42 running" nothing matches at p, which is copied,
    // then the match one byte later replaces the rest, giving "p[redacted-secret]".
    std::optional<size_t> end;
    for (std::string_view key : keys) {
      if (!StartsWithNoCase(s, i, key)) continue;
      size_t j = SkipWs(s, i + key.size());
      if (j < s.size() && (s[j] == '=' || s[j] == ':')) {
        // White space includes line breaks, so a value that starts on the line after the separator
        // is covered too. The line break that ends the value is kept.
        end = LineEnd(s, SkipWs(s, j + 1));
        break;
      }
    }
    if (end) {
      out += replacement;
      i = *end;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

constexpr std::array<std::string_view, 1> kAuthorization = {"authorization"};
// One brace condemns the line. JSON spread over several lines has members without a brace, so a
// listed name in quotes followed by ":" does as well.
bool IsSecretJsonLine(std::string_view line) {
  if (line.find('{') != std::string_view::npos || line.find('}') != std::string_view::npos) {
    return true;
  }
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    for (std::string_view key : secrets::kExportJsonKeys) {
      if (!StartsWithNoCase(line, i + 1, key) || i + 1 + key.size() >= line.size() ||
          line[i + 1 + key.size()] != '"') {
        continue;
      }
      size_t j = SkipWs(line, i + 2 + key.size());
      if (j < line.size() && line[j] == ':') return true;
    }
  }
  return false;
}

}  // namespace

bool acceptVerifyLine(std::string_view t) {
  for (std::string_view needle : {"vless://", "pbk=", "sid=", "ech=", "k-token", "node_url"}) {
    if (text::ContainsFoldAscii(t, needle)) return false;
  }
  return !ContainsUuid(t);
}

std::string safeToken(std::string_view input) {
  std::string t(text::TrimSpace(input));
  if (t.empty()) return "unknown";
  // A UUID consists of characters that the loop below allows, so only this check stops it.
  if (!acceptVerifyLine(t)) return "redacted";
  for (char c : t) {
    bool ok = text::IsAsciiAlnum(c) || c == '.' || c == '_' || c == '+' || c == ':' || c == '-';
    if (!ok) return "redacted";
  }
  return t;
}

std::string safeNodeLabel(std::string_view input) {
  std::u32string r = text::Utf8ToRunes(input);
  // Control characters become blanks first, so that the next loop folds them with neighbouring
  // white space into one "_": "a\nb" gives "a_b".
  for (char32_t& c : r) {
    if (c < 32 || c == 127 || c == 0x2028 || c == 0x2029) c = U' ';
  }
  std::u32string folded;
  for (size_t i = 0; i < r.size();) {
    if (IsWs(r[i])) {
      while (i < r.size() && IsWs(r[i])) ++i;
      folded.push_back(U'_');
    } else {
      folded.push_back(r[i++]);
    }
  }
  std::string label(text::TrimSpace(text::RunesToUtf8(folded)));
  if (label.empty()) return "unknown";
  // Judged before the cut to 40 characters: a UUID that the cut had shortened would no longer be
  // recognised.
  if (!acceptVerifyLine(label)) return "redacted";
  std::u32string cut = text::Utf8ToRunes(label).substr(0, 40);
  for (char32_t& c : cut) {
    bool ok = text::IsLetter(c) || text::IsNumber(c) || c == U'_' || c == U' ' || c == U'.' ||
              c == U':' || c == U'-';
    if (!ok) c = U'_';
  }
  return text::RunesToUtf8(cut);
}

std::string safeApiPath(std::string_view path) {
  // Dots and slashes are allowed one by one below, so ".." has to be refused here. An empty path
  // passes and comes back empty.
  if (path.find("..") != std::string_view::npos) return "redacted";
  for (char c : path) {
    bool ok = text::IsAsciiLower(c) || text::IsAsciiDigit(c) || c == '_' || c == '.' || c == '/' ||
              c == '-';
    if (!ok) return "redacted";
  }
  return std::string(path);
}

std::string sanitizeDiagnosticText(std::string_view input) {
  // URLs go first: a key in a query, left to the key pass, would take the rest of the line with it
  // and not just the URL.
  std::string s = ReplaceUrls(input);
  s = ReplaceUuids(s);
  s = ReplaceKeyValues(s, kAuthorization, "[redacted-authorization]");
  s = ReplaceKeyValues(s, secrets::kExportKeys, "[redacted-secret]");
  std::string out;
  size_t start = 0;
  while (true) {
    size_t nl = s.find('\n', start);
    std::string_view line =
        std::string_view(s).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // A quoted key gets past ReplaceKeyValues, since a quote and not "=" or ":" follows it; this
    // check is for such lines.
    out += IsSecretJsonLine(line) ? std::string("[redacted-secret-line]") : std::string(line);
    if (nl == std::string::npos) break;
    out.push_back('\n');
    start = nl + 1;
  }
  return out;
}

std::string diagTimestamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor rounds down before 1970 too, so the time of day is never negative.
  auto us = floor<microseconds>(t);
  auto day = floor<days>(us);
  year_month_day ymd{day};
  hh_mm_ss<microseconds> tod{us - day};
  long long micros = tod.subseconds().count();
  char buf[64];
  int n = std::snprintf(
      buf, sizeof(buf), "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lld", static_cast<int>(ymd.year()),
      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
      static_cast<long long>(tod.hours().count()), static_cast<long long>(tod.minutes().count()),
      static_cast<long long>(tod.seconds().count()), micros / 1000);
  std::string out(buf, static_cast<size_t>(n));
  // 42.123456 s prints .123 and then 456; 42.123000 s stops after .123.
  if (micros % 1000 != 0) {
    std::snprintf(buf, sizeof(buf), "%03lld", micros % 1000);
    out += buf;
  }
  return out + "Z";
}

std::string nodeRowKey(std::string_view text) { return "node_row:" + std::string(text); }

}  // namespace korvix::diag
