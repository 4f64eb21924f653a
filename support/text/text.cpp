/*
 * Converts text between UTF-8, UTF-16, wchar_t and single runes, and classifies, trims, folds and
 * compares it. Loops over UTF-8 decode the front rune with DecodeRune and drop the number of bytes
 * it reports; output in UTF-8 is built with AppendRune, which replaces invalid runes. A decoding
 * failure shows as kRuneError with size 1, since a real U+FFFD takes three bytes, so callers test
 * both fields. Class and case questions beyond the ASCII or Latin-1 shortcuts go to binary
 * searches over the Unicode tables, which must therefore be sorted.
 */
#include "support/text/text.h"

#include <algorithm>
#include <cstdint>

#include "support/text/unicode_tables.h"

namespace korvix::text {
namespace {

constexpr char32_t kSurrogateMin = 0xD800;
constexpr char32_t kSurrogateMax = 0xDFFF;

// Finds the first range that starts above `r`; only the range just before it can then contain `r`.
// This needs ranges sorted by `lo` and not overlapping.
bool InRanges(const tables::Range* table, std::size_t size, char32_t r) {
  const tables::Range* end = table + size;
  const tables::Range* it =
      std::upper_bound(table, end, static_cast<std::uint32_t>(r),
                       [](std::uint32_t v, const tables::Range& range) { return v < range.lo; });
  // Every range starts above `r`, so stepping back would leave the table.
  if (it == table) return false;
  --it;
  return r >= it->lo && r <= it->hi;
}

// Binary search by rune, so kCase must be sorted by `rune`. A null result means that the rune has
// no entry, and ToLower and ToUpper then return it unchanged.
const tables::CaseEntry* FindCase(char32_t r) {
  const tables::CaseEntry* end = tables::kCase + tables::kCaseSize;
  const tables::CaseEntry* it =
      std::lower_bound(tables::kCase, end, static_cast<std::uint32_t>(r),
                       [](const tables::CaseEntry& e, std::uint32_t v) { return e.rune < v; });
  if (it == end || it->rune != r) return nullptr;
  return it;
}

template <class Map>
std::string MapRunes(std::string_view s, Map map) {
  std::string out;
  // Only a first estimate: a mapping can change the length. U+212A (three bytes) lowers to 'k'
  // (one), and an invalid byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    AppendRune(out, map(d.rune));
    s.remove_prefix(d.size);
  }
  return out;
}

// Stops at the first invalid byte, sets `*ok` to false and drops what was converted so far. An
// empty input also gives an empty result, but with `*ok` true.
template <class Char>
std::basic_string<Char> EncodeUtf16(std::string_view s, bool* ok) {
  std::basic_string<Char> out;
  // Enough for any input: runes of one to three bytes give one unit, and runes of four bytes give
  // two.
  out.reserve(s.size());
  *ok = true;
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      *ok = false;
      return {};
    }
    s.remove_prefix(d.size);
    // Above U+FFFF the 20 bits left after subtracting 0x10000 are split into two halves of ten.
    // U+1F600 leaves 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (d.rune >= 0x10000) {
      char32_t v = d.rune - 0x10000;
      out.push_back(static_cast<Char>(0xD800 + (v >> 10)));
      out.push_back(static_cast<Char>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<Char>(d.rune));
    }
  }
  return out;
}

// Unlike EncodeUtf16 it carries on after an error: each unpaired surrogate becomes U+FFFD and
// `*ok` stays false, so one routine serves both the lenient and the Try callers.
template <class Char>
std::string DecodeUtf16(std::basic_string_view<Char> s, bool* ok) {
  std::string out;
  out.reserve(s.size());
  *ok = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t u = static_cast<std::uint16_t>(s[i]);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size()) {
      char32_t u2 = static_cast<std::uint16_t>(s[i + 1]);
      if (u2 >= 0xDC00 && u2 <= 0xDFFF) {
        AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
        // Skips the low half of the pair; the loop's own increment skips the high half.
        ++i;
        continue;
      }
    }
    // Reached by a high surrogate at the end or without a low one after it, and by a low one on
    // its own. Just this unit is replaced; the next is examined afresh and may start a valid pair.
    if (u >= kSurrogateMin && u <= kSurrogateMax) {
      *ok = false;
      u = kRuneError;
    }
    AppendRune(out, u);
  }
  return out;
}

}  // namespace

// ---- UTF-8 ----

DecodedRune DecodeRune(std::string_view s) {
  // Size 0 occurs only here, so a loop that runs while text remains always advances.
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t r;
  // Narrowing the second byte's range for certain lead bytes rejects overlong forms, surrogates
  // and values that are too large before the rune is assembled.
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Continuation bytes, 0xC0 and 0xC1 (which could only start overlong forms) and 0xF5 and above
    // cannot lead a sequence.
    return {kRuneError, 1};
  }
  // Must come before the reads of p[1] and beyond. A truncated sequence uses up one byte, so its
  // remaining bytes are decoded separately.
  if (s.size() < need) return {kRuneError, 1};
  if (p[1] < lo || p[1] > hi) return {kRuneError, 1};
  // Each continuation byte adds six bits: for E2 82 AC, `r` goes from 0x2 to 0x82 to 0x20AC.
  r = (r << 6) | (p[1] & 0x3F);
  for (std::size_t i = 2; i < need; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) return {kRuneError, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  return {r, need};
}

DecodedRune DecodeLastRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t end = s.size();
  if (p[end - 1] < 0x80) return {p[end - 1], 1};
  // Walk back over at most three continuation bytes to a possible start byte.
  std::size_t lim = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > lim && (p[start] & 0xC0) == 0x80) --start;
  DecodedRune d = DecodeRune(s.substr(start));
  // The rune found must end exactly at the end of the text. For E2 82 the walk reaches E2,
  // DecodeRune reports size 1, and 0 + 1 is not 2, so the last byte alone counts as invalid.
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

bool IsValidUtf8(std::string_view s) {
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      s.remove_prefix(1);
      continue;
    }
    DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) return false;
    s.remove_prefix(d.size);
  }
  return true;
}

bool IsValidRune(char32_t r) {
  return r <= kMaxRune && !(r >= kSurrogateMin && r <= kSurrogateMax);
}

std::size_t RuneLen(char32_t r) {
  if (r < 0x80) return 1;
  if (r < 0x800) return 2;
  // Values above kMaxRune need the explicit validity test, or they would be counted as four bytes
  // although AppendRune writes U+FFFD.
  if (!IsValidRune(r) || r < 0x10000) return 3;
  return 4;
}

void AppendRune(std::string& out, char32_t r) {
  // Replacing first keeps surrogates and values that are too large out of the branches below, so
  // what is appended is valid UTF-8.
  if (!IsValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    if (d.rune == kRuneError && d.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(0, d.size));
    }
    s.remove_prefix(d.size);
  }
  return out;
}

std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).size);
    ++n;
  }
  return n;
}

// ---- UTF-16 ----

std::u16string Utf8ToUtf16(std::string_view s) {
  bool ok;
  // `ok` can be ignored because EncodeUtf16 already returns an empty text on failure.
  return EncodeUtf16<char16_t>(s, &ok);
}

std::optional<std::u16string> TryUtf8ToUtf16(std::string_view s) {
  bool ok;
  std::u16string out = EncodeUtf16<char16_t>(s, &ok);
  if (!ok) return std::nullopt;
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  bool ok;
  return DecodeUtf16<char16_t>(s, &ok);
}

std::optional<std::string> TryUtf16ToUtf8(std::u16string_view s) {
  bool ok;
  std::string out = DecodeUtf16<char16_t>(s, &ok);
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::wstring> TryUtf8ToWide(std::string_view s) {
  // wchar_t of 16 bits needs surrogate pairs; a wider one holds any rune in a single element.
  if constexpr (sizeof(wchar_t) == 2) {
    bool ok;
    std::wstring out = EncodeUtf16<wchar_t>(s, &ok);
    if (!ok) return std::nullopt;
    return out;
  } else {
    std::wstring out;
    out.reserve(s.size());
    while (!s.empty()) {
      DecodedRune d = DecodeRune(s);
      if (d.rune == kRuneError && d.size == 1) return std::nullopt;
      out.push_back(static_cast<wchar_t>(d.rune));
      s.remove_prefix(d.size);
    }
    return out;
  }
}

std::wstring Utf8ToWide(std::string_view s) {
  std::optional<std::wstring> out = TryUtf8ToWide(s);
  return out ? std::move(*out) : std::wstring();
}

std::string WideToUtf8(std::wstring_view s) {
  if constexpr (sizeof(wchar_t) == 2) {
    bool ok;
    return DecodeUtf16<wchar_t>(s, &ok);
  } else {
    std::string out;
    out.reserve(s.size());
    for (wchar_t c : s) AppendRune(out, static_cast<char32_t>(c));
    return out;
  }
}

// ---- Classes and case ----

bool IsSpace(char32_t r) {
  // Latin-1 is decided here in full, so the table is consulted only from U+0100 up.
  if (r <= 0xFF) {
    switch (r) {
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case ' ':
      case 0x85:
      case 0xA0:
        return true;
      default:
        return false;
    }
  }
  return InRanges(tables::kWhiteSpace, tables::kWhiteSpaceSize, r);
}

std::string_view TrimAscii(std::string_view s, std::string_view chars) {
  const size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  // `b` exists, so some byte is outside `chars` and find_last_not_of cannot fail or land before
  // `b`.
  return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    // An invalid byte ends the trimming and stays in the result, as in the loop from the other
    // end.
    if (d.rune == kRuneError || !IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    DecodedRune d = DecodeLastRune(s);
    if (d.rune == kRuneError || !IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

std::u32string Utf8ToRunes(std::string_view s) {
  std::u32string out;
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    out.push_back(d.rune);
    s.remove_prefix(d.size ? d.size : 1);
  }
  return out;
}

std::string RunesToUtf8(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) AppendRune(out, r);
  return out;
}

bool IsLetter(char32_t r) { return InRanges(tables::kLetter, tables::kLetterSize, r); }
bool IsNumber(char32_t r) { return InRanges(tables::kNumber, tables::kNumberSize, r); }

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > kMaxRune) return false;
  return InRanges(tables::kPrint, tables::kPrintSize, r);
}

char32_t ToLower(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  const tables::CaseEntry* e = FindCase(r);
  return e ? e->lower : r;
}

char32_t ToUpper(char32_t r) {
  // The ASCII cases differ by 32; other ASCII characters return without a table search.
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - ('a' - 'A') : r;
  const tables::CaseEntry* e = FindCase(r);
  return e ? e->upper : r;
}

std::string ToLower(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToLower(r); });
}

std::string ToUpper(std::string_view s) {
  return MapRunes(s, [](char32_t r) { return ToUpper(r); });
}

std::string AsciiToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToLower(c);
  return out;
}

std::string AsciiToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiToUpper(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  // Folding ASCII letters keeps the byte count, so different lengths cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiToLower(a[i]) != AsciiToLower(b[i])) return false;
  }
  return true;
}

bool ContainsFoldAscii(std::string_view haystack, std::string_view needle) {
  if (needle.size() > haystack.size()) return false;
  // Adding to `i` rather than subtracting sizes avoids unsigned wraparound. An empty needle
  // matches at `i` = 0, even in an empty haystack.
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
    if (EqualFoldAscii(haystack.substr(i, needle.size()), needle)) return true;
  }
  return false;
}

char32_t SimpleFold(char32_t r) {
  if (r > kMaxRune) return r;
  const tables::FoldPair* end = tables::kOrbit + tables::kOrbitSize;
  const tables::FoldPair* it =
      std::lower_bound(tables::kOrbit, end, static_cast<std::uint32_t>(r),
                       [](const tables::FoldPair& p, std::uint32_t v) { return p.from < v; });
  // The orbit table takes precedence over the case mappings. Without an entry of its own U+0130
  // would fold to 'i', its lower case.
  if (it != end && it->from == r) return it->to;
  // Otherwise the orbit is the rune and its other case, if any.
  char32_t l = ToLower(r);
  if (l != r) return l;
  return ToUpper(r);
}

bool EqualFold(std::string_view s, std::string_view t) {
  while (!s.empty() && !t.empty()) {
    DecodedRune ds = DecodeRune(s);
    DecodedRune dt = DecodeRune(t);
    s.remove_prefix(ds.size);
    t.remove_prefix(dt.size);
    char32_t sr = ds.rune, tr = dt.rune;
    if (sr == tr) continue;
    // Ordering the two runes means that `tr` below 0x80 proves both are ASCII, and that an
    // upper-case letter can only be `sr`.
    if (tr < sr) std::swap(tr, sr);
    if (tr < 0x80) {
      if (sr >= 'A' && sr <= 'Z' && tr == sr + ('a' - 'A')) continue;
      return false;
    }
    // Walk sr's orbit up to tr.
    char32_t r = SimpleFold(sr);
    while (r != sr && r < tr) r = SimpleFold(r);
    if (r == tr) continue;
    return false;
  }
  // One text running out first means that it matched only a prefix of the other.
  return s.empty() && t.empty();
}

std::string LowerHex(const void* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0x9a gives '9', then 'a'. Unsigned bytes keep both indexes within 0..15.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace korvix::text
