/*
 * Text filters that take strings apart by hand and build a new string in which URLs, listed
 * secrets, UUIDs, key-value pairs, JSON member values, Base64 runs, invalid bytes or line breaks
 * are replaced. The input is never changed and nothing is kept between calls, so the filters can
 * be run in whatever order the caller picks. A filter walks an index forward and either copies
 * byte by byte or remembers how far it has already emitted. Text put in as a replacement is not
 * scanned again within that pass. The key-value rule and IsSecretKey share one key list and the
 * same folding matcher, while the JSON filter asks a predicate supplied by the caller.
 */
#include "engine_helper/diagnostics/scan.h"

#include <array>
#include <cstdint>

#include "support/secrets/secret_keys.h"
#include "support/text/text.h"

namespace korvix::diagnostics::scan {
namespace {

constexpr std::string_view kKelvin = "\xE2\x84\xAA";  // folds with k
constexpr std::string_view kLongS = "\xC5\xBF";       // folds with s

using secrets::kLogKeys;

// Vertical tab is not in this set. The set serves both as the gap around a key's separator and as
// part of what ends a URL, so a change here moves both rules.
bool PerlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// `pos` must not be past the end of `text`: the subtraction is unsigned and would wrap to a huge
// length. `pos` equal to the size is fine and matches only an empty `what`.
bool StartsWithAt(std::string_view text, std::size_t pos, std::string_view what) {
  return text.size() - pos >= what.size() && text.compare(pos, what.size(), what) == 0;
}

// The length of the one character at `pos` matching the ASCII pattern character `p`, or 0.
std::size_t FoldCharAt(std::string_view text, std::size_t pos, char p) {
  if (pos >= text.size()) return 0;
  char lp = text::AsciiToLower(p);
  if (text::AsciiToLower(text[pos]) == lp) return 1;
  if (lp == 'k' && StartsWithAt(text, pos, kKelvin)) return kKelvin.size();
  if (lp == 's' && StartsWithAt(text, pos, kLongS)) return kLongS.size();
  return 0;
}

// A letter as a case-insensitive "[a-z]" sees it: its length at `pos`, or 0.
std::size_t LetterAt(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return 0;
  if (text::IsAsciiAlpha(text[pos])) return 1;
  if (StartsWithAt(text, pos, kKelvin)) return kKelvin.size();
  if (StartsWithAt(text, pos, kLongS)) return kLongS.size();
  return 0;
}

// The length of a scheme character that ends just before `end` (walking backwards), or 0.
std::size_t SchemeCharBefore(std::string_view text, std::size_t end, std::size_t floor) {
  // `floor` keeps the backward walk out of text the caller has already emitted. The multi-byte
  // letters are compared against it as well, so a step never lands before it.
  if (end <= floor) return 0;
  char c = text[end - 1];
  if (text::IsAsciiAlpha(c) || text::IsAsciiDigit(c) || c == '+' || c == '.' || c == '-') return 1;
  if (end - floor >= kKelvin.size() && text.substr(end - kKelvin.size(), kKelvin.size()) == kKelvin)
    return kKelvin.size();
  if (end - floor >= kLongS.size() && text.substr(end - kLongS.size(), kLongS.size()) == kLongS)
    return kLongS.size();
  return 0;
}

// Bytes of multi-byte characters count as body, so a URL with unescaped non-ASCII text is taken
// whole instead of being cut at the first such byte.
bool UrlBodyChar(char c) {
  return !(PerlSpace(c) || c == '<' || c == '>' || c == '"' || c == '\'');
}

// The width of the valid UTF-8 sequence at `pos`, or 0 when the byte there starts none.
std::size_t Utf8Width(std::string_view s, std::size_t pos) {
  // The cast matters where char is signed: bytes from 0x80 up would turn negative and pass for
  // ASCII below. Past the end the result is -1, which fails every continuation test, so a sequence
  // cut off by the end of the text has width 0.
  auto at = [&](std::size_t i) -> int { return i < s.size() ? uint8_t(s[i]) : -1; };
  int b0 = at(pos);
  auto cont = [&](std::size_t i, int lo = 0x80, int hi = 0xBF) {
    int b = at(i);
    return b >= lo && b <= hi;
  };
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(pos + 1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // The second byte has a narrower range after some lead bytes: 0xE0 needs at least 0xA0 to rule
    // out overlong forms, and 0xED at most 0x9F to rule out surrogates.
    int lo = b0 == 0xE0 ? 0xA0 : 0x80;
    int hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(pos + 1, lo, hi) && cont(pos + 2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    // The same narrowing for four bytes: 0xF0 needs at least 0x90 against overlong forms, and 0xF4
    // at most 0x8F to stay within U+10FFFF.
    int lo = b0 == 0xF0 ? 0x90 : 0x80;
    int hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(pos + 1, lo, hi) && cont(pos + 2) && cont(pos + 3) ? 4 : 0;
  }
  return 0;
}

// Where a key-value match whose "=" or ":" ends at `a` ends, or npos when it cannot match:
// optional white space, then at least one character other than CR and LF, up to the line end.
std::size_t KeyValueEnd(std::string_view text, std::size_t a) {
  // The white space skipped here may include line breaks, so for "secret=\nabc" the value is "abc"
  // on the next line and the match runs to the end of that line.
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

// The result counts bytes of `text`, not of `pattern`, and the two can differ: "token" spelled
// with a KELVIN SIGN matches with length 7. Callers must advance by the result. Pattern characters
// that are not letters have to match exactly.
std::size_t FoldMatchAt(std::string_view text, std::size_t pos, std::string_view pattern) {
  std::size_t i = pos;
  for (char p : pattern) {
    std::size_t n;
    if (text::IsAsciiAlpha(p)) {
      n = FoldCharAt(text, i, p);
    } else {
      n = (i < text.size() && text[i] == p) ? 1 : 0;
    }
    if (n == 0) return std::string_view::npos;
    i += n;
  }
  return i - pos;
}

// A failed match gives npos, which no text size equals, so one comparison covers both a mismatch
// and leftover text.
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
      // Nothing is emitted here. The rejected text stays pending and is copied with the next match
      // or at the end.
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
      // The first hit wins, which is why the lists must be ordered longest first. With "ab" ahead
      // of "abcd", the text "abcd" would keep its "cd".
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
  // No word boundary is asked for on either side. In "aab831381d-6324-..." the tests at the first
  // two letters fail because the ninth character is not a hyphen, and the one at "b" succeeds.
  auto uuid_at = [&](std::size_t pos) {
    std::size_t i = pos;
    for (std::size_t g = 0; g < kGroups.size(); ++g) {
      if (g > 0) {
        if (i >= text.size() || text[i] != '-') return false;
        ++i;
      }
      for (int k = 0; k < kGroups[g]; ++k, ++i) {
        if (i >= text.size() || !text::IsHexDigit(text[i])) return false;
      }
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // 36 is the 32 digits of the groups plus four hyphens. The length and first-digit tests only
    // spare the full check at most positions.
    if (text.size() - i >= 36 && text::IsHexDigit(text[i]) && uuid_at(i)) {
      out += replacement;
      i += 36;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool IsSecretKey(std::string_view name) {
  for (std::string_view key : kLogKeys) {
    if (FoldMatchWhole(name, key)) return true;
  }
  return false;
}

// Keys are tried at every position, so one inside a longer word is found too: "x-token=1" copies
// "x-" and replaces the rest. In "PrivateKey = k\nnext" the match ends at index 14, before the
// line break, which is then copied as ordinary text.
std::string ReplaceKeyValues(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = std::string_view::npos;
    for (std::string_view key : kLogKeys) {
      std::size_t n = FoldMatchAt(text, i, key);
      if (n == std::string_view::npos) continue;
      std::size_t j = i + n;
      while (j < text.size() && PerlSpace(text[j])) ++j;
      // A key without a separator does not settle the position: a longer key from the list may
      // still match here, so the loop goes on.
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

namespace {

// A JSON string starting at `pos` (which holds the opening quote token), in the quoting of
// `quote` ("\"" or "\\\""): the position after its closing quote token and its body, or npos
// when it does not end.
std::size_t StringEnd(std::string_view text, std::size_t pos, std::string_view quote,
                      std::string* body) {
  std::size_t i = pos + quote.size();
  while (i < text.size()) {
    if (StartsWithAt(text, i, quote)) {
      if (body) *body = std::string(text.substr(pos + quote.size(), i - pos - quote.size()));
      return i + quote.size();
    }
    // In plain quoting a backslash takes the next character with it, so the inner quote of "a\"b"
    // does not close the string. The index may step past the end, which the loop condition
    // catches.
    if (quote.size() == 1 && text[i] == '\\') {
      i += 2;
    } else if (quote.size() > 1 && StartsWithAt(text, i, "\\\\")) {
      i += 2;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

bool JsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the JSON value at `pos` ends (strings, objects and arrays as wholes; other values up to
// the next delimiter). Never recurses: outside input may nest deeply.
std::size_t ValueEnd(std::string_view text, std::size_t pos, std::string_view quote) {
  if (pos >= text.size()) return pos;
  if (StartsWithAt(text, pos, quote)) {
    std::size_t e = StringEnd(text, pos, quote, nullptr);
    // An unfinished value reaches to the end of the text, so a cut-off secret is replaced in full.
    // Unclosed objects and arrays below do the same.
    return e == std::string_view::npos ? text.size() : e;
  }
  if (text[pos] == '{' || text[pos] == '[') {
    std::size_t depth = 0;
    std::size_t i = pos;
    while (i < text.size()) {
      // Strings are stepped over whole, so brackets inside them do not disturb the depth.
      if (StartsWithAt(text, i, quote)) {
        std::size_t e = StringEnd(text, i, quote, nullptr);
        if (e == std::string_view::npos) return text.size();
        i = e;
        continue;
      }
      char c = text[i];
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        // The first character was an opening bracket, so the depth is at least 1 here and cannot
        // wrap. Both bracket kinds share one counter and are not checked for pairing.
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return text.size();
  }
  std::size_t i = pos;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
         !JsonSpace(text[i]) && !StartsWithAt(text, i, quote)) {
    ++i;
  }
  return i;
}

// One pass for one way of writing quotes. A string followed by ":" is taken as a member name, and
// the value of a secret one is swapped for `replacement` in that same quoting. `replacement` goes
// in unescaped, so it must not hold quotes or backslashes.
std::string ReplaceMembersQuoted(std::string_view text, std::string_view quote,
                                 const std::function<bool(std::string_view)>& is_secret,
                                 std::string_view replacement) {
  std::string out;
  std::size_t emitted = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!StartsWithAt(text, i, quote)) {
      ++i;
      continue;
    }
    std::string key;
    std::size_t after = StringEnd(text, i, quote, &key);
    if (after == std::string_view::npos) break;
    std::size_t j = after;
    while (j < text.size() && JsonSpace(text[j])) ++j;
    if (j >= text.size() || text[j] != ':') {
      i = after;  // a string value: its content is not looked into
      continue;
    }
    std::size_t v = j + 1;
    while (v < text.size() && JsonSpace(text[v])) ++v;
    std::string_view raw_key = key;
    std::string unescaped;
    if (raw_key.find('\\') != std::string_view::npos) {
      // Read the simple escapes a key may use; \u escapes of letters are read as well.
      for (std::size_t k = 0; k < raw_key.size(); ++k) {
        if (raw_key[k] == '\\' && k + 1 < raw_key.size()) {
          char e = raw_key[k + 1];
          if (e == 'u' && k + 5 < raw_key.size()) {
            unsigned code = 0;
            bool ok = true;
            for (std::size_t h = k + 2; h < k + 6; ++h) {
              const int v = text::HexValue(raw_key[h]);
              code <<= 4;
              if (v >= 0) {
                code |= unsigned(v);
              } else {
                ok = false;
              }
            }
            if (ok && code < 0x80) {
              unescaped += char(code);
              k += 5;
              continue;
            }
          }
          unescaped += e;
          ++k;
        } else {
          unescaped += raw_key[k];
        }
      }
      raw_key = unescaped;
    }
    if (!is_secret(raw_key)) {
      // Going on at the value, not after it, lets members of nested objects be examined in turn.
      i = v;
      continue;
    }
    std::size_t end = ValueEnd(text, v, quote);
    out.append(text.substr(emitted, v - emitted));
    out += quote;
    out += replacement;
    out += quote;
    // The value is skipped as a whole, so a secret object or array becomes a single string and
    // nothing in it is searched.
    emitted = end;
    i = end;
  }
  out.append(text.substr(emitted));
  return out;
}

bool Base64Char(char c) {
  return text::IsAsciiAlpha(c) || text::IsAsciiDigit(c) || c == '+' || c == '/' || c == '-' ||
         c == '_';
}

}  // namespace

std::string ReplaceJsonSecretMembers(std::string_view text,
                                     const std::function<bool(std::string_view)>& is_secret,
                                     std::string_view replacement) {
  if (text.find('"') == std::string_view::npos) return std::string(text);
  // The replacement keeps the escaped quotes, so the string around the nested JSON still reads as
  // one string in the second pass.
  std::string out = ReplaceMembersQuoted(text, "\\\"", is_secret, replacement);
  return ReplaceMembersQuoted(out, "\"", is_secret, replacement);
}

std::string ReplaceBase64Runs(std::string_view text, std::size_t min_length,
                              std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (!Base64Char(text[i])) {
      out += text[i++];
      continue;
    }
    std::size_t e = i;
    bool upper = false, lower = false, digit = false;
    while (e < text.size() && Base64Char(text[e])) {
      char c = text[e];
      upper = upper || text::IsAsciiUpper(c);
      lower = lower || text::IsAsciiLower(c);
      digit = digit || text::IsAsciiDigit(c);
      ++e;
    }
    std::size_t pad = 0;
    // Padding counts towards `min_length`: with a minimum of 8, "abcDEF1=" is replaced. A third
    // "=" is not part of the run and is copied by the next round.
    while (e < text.size() && text[e] == '=' && pad < 2) {
      ++e;
      ++pad;
    }
    if (e - i >= min_length && upper && lower && digit) {
      out += replacement;
    } else {
      out.append(text.substr(i, e - i));
    }
    i = e;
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
      // Only the first byte of a bad run writes the replacement. For ED A0 80 the lead byte is
      // refused and the other two start no sequence, so three bytes give one replacement.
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

// Backslashes already in the text are not doubled, so the result cannot be turned back reliably. A
// CR LF pair becomes four characters.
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
