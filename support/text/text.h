// UTF-8 and UTF-16 text handling with Go's rules, so that the helper's wire and file formats and
// the plug-in's Windows calls treat text exactly alike.
//
// Namespace korvix::text. Every function takes UTF-8 bytes that may be invalid; an invalid byte
// decodes as U+FFFD with a size of one byte, as Go's unicode/utf8 does. The Unicode tables
// (white space, case mappings, case folding orbits, printable characters) are generated at build
// time from the system's Unicode character database.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvix::text {

inline constexpr char32_t kRuneError = 0xFFFD;  // the replacement character
inline constexpr char32_t kMaxRune = 0x10FFFF;

// One decoded rune and the number of bytes it took.
struct DecodedRune {
  char32_t rune;
  std::size_t size;
};

// ---- UTF-8 ----

// True when `s` is entirely valid UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view s);

// The first rune of `s`: {kRuneError, 1} for an invalid byte, {kRuneError, 0} for an empty text.
// Same as Go's utf8.DecodeRuneInString.
DecodedRune DecodeRune(std::string_view s);
// The last rune of `s`, with the same rules (Go's utf8.DecodeLastRuneInString).
DecodedRune DecodeLastRune(std::string_view s);

// The runes of `s`, an invalid byte as U+FFFD (one per byte), and back to UTF-8.
std::u32string Utf8ToRunes(std::string_view s);
std::string RunesToUtf8(std::u32string_view runes);

// True for a code point that UTF-8 can carry (0..U+10FFFF without surrogates).
bool IsValidRune(char32_t r);
// Bytes the UTF-8 form of `r` takes (3 for an invalid rune: it is written as U+FFFD).
std::size_t RuneLen(char32_t r);
// Appends the UTF-8 form of `r`; an invalid rune is written as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// `s` with every byte that is not part of valid UTF-8 replaced by its own U+FFFD (one per byte,
// the rule of Go's JSON writer and quoting; Go's strings.ToValidUTF8 would merge runs).
std::string ToValidUtf8(std::string_view s);

// Number of runes in `s`, an invalid byte counting as one.
std::size_t RuneCount(std::string_view s);

// ---- UTF-16 (Win32 boundary) ----

// UTF-8 to UTF-16. Invalid UTF-8 gives the empty text; use TryUtf8ToUtf16 to tell it apart.
std::u16string Utf8ToUtf16(std::string_view s);
// UTF-8 to UTF-16, or nothing when `s` is not valid UTF-8.
std::optional<std::u16string> TryUtf8ToUtf16(std::string_view s);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. Never fails.
std::string Utf16ToUtf8(std::u16string_view s);
// UTF-16 to UTF-8, or nothing when `s` holds an unpaired surrogate.
std::optional<std::string> TryUtf16ToUtf8(std::u16string_view s);

// The same for wchar_t text: UTF-16 where wchar_t has 16 bits (Windows), UTF-32 elsewhere.
// Utf8ToWide gives the empty text for invalid UTF-8; WideToUtf8 converts every input, writing
// U+FFFD for an unpaired surrogate or a value that is no code point.
std::wstring Utf8ToWide(std::string_view s);
std::optional<std::wstring> TryUtf8ToWide(std::string_view s);
std::string WideToUtf8(std::wstring_view s);

// ---- Classes and case ----

// Go's unicode.IsSpace: '\t' '\n' '\v' '\f' '\r' ' ' U+0085 U+00A0 and the White_Space property
// (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000); not U+200B or U+FEFF.
bool IsSpace(char32_t r);
// Go's strings.TrimSpace: `s` without leading and trailing IsSpace runes.
std::string_view TrimSpace(std::string_view s);
// The white space of C's isspace in the "C" locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
// `s` without leading and trailing bytes that are in `chars` (ASCII white space by default); for
// formats that name their own blanks, such as HTTP's optional white space (" \t").
std::string_view TrimAscii(std::string_view s, std::string_view chars = kAsciiSpace);

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and U+0020.
bool IsPrint(char32_t r);
// A letter (general category L) or a number (category N) of any script.
bool IsLetter(char32_t r);
bool IsNumber(char32_t r);

// Simple (one-to-one) case mappings of UnicodeData, as Go's unicode.ToLower / ToUpper.
char32_t ToLower(char32_t r);
char32_t ToUpper(char32_t r);
// Go's strings.ToLower / ToUpper: per-rune simple mapping; an invalid byte becomes U+FFFD.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// ---- ASCII bytes ----
// These look at one byte; a byte of 0x80 or above is in no class and keeps its case.

constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiAlpha(char c) { return IsAsciiUpper(c) || IsAsciiLower(c); }
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }
// The value (0..15) of a hexadecimal digit of either case, -1 for any other byte.
constexpr int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool IsHexDigit(char c) { return HexValue(c) >= 0; }
// `size` bytes at `data` as lower-case hexadecimal, two digits a byte.
std::string LowerHex(const void* data, size_t size);

// ASCII-only case mapping; other bytes are kept as they are. Unlike std::tolower, it does not
// depend on the process locale.
constexpr char AsciiToLower(char c) {
  return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char AsciiToUpper(char c) {
  return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string AsciiToLower(std::string_view s);
std::string AsciiToUpper(std::string_view s);
// Equal when they differ only in the case of ASCII letters, for names that the system compares
// without Unicode folding (paths, program names, header fields).
bool EqualFoldAscii(std::string_view a, std::string_view b);
// True when `needle` occurs in `haystack` ignoring the case of ASCII letters. An empty needle
// occurs in every text.
bool ContainsFoldAscii(std::string_view haystack, std::string_view needle);

// Go's unicode.SimpleFold: the next rune after `r` in its simple case-folding orbit (wrapping to
// the smallest), e.g. 'K' -> 'k' -> U+212A KELVIN SIGN -> 'K'. A rune without a fold maps to
// itself.
char32_t SimpleFold(char32_t r);
// Go's strings.EqualFold: equal under simple Unicode case folding (invalid bytes compare as
// U+FFFD).
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace korvix::text
