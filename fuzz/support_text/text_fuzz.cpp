// Properties of the UTF-8/UTF-16 helpers and quoting on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/quote/quote.h"
#include "support/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvix::text;
  std::string_view in(reinterpret_cast<const char*>(data), size);

  std::string valid = ToValidUtf8(in);
  if (!IsValidUtf8(valid)) std::abort();
  if (IsValidUtf8(in) != (valid == in)) std::abort();
  if (RuneCount(in) != RuneCount(valid)) std::abort();

  // UTF-16 round trip of valid text; invalid text converts to nothing.
  auto utf16 = TryUtf8ToUtf16(in);
  if (utf16.has_value() != IsValidUtf8(in)) std::abort();
  if (utf16 && Utf16ToUtf8(*utf16) != in) std::abort();
  if (WideToUtf8(Utf8ToWide(valid)) != valid) std::abort();

  // Trimming only removes, and leaves no space at either end.
  std::string_view t = TrimSpace(in);
  if (t.size() > in.size()) std::abort();
  if (!t.empty()) {
    if (IsSpace(DecodeRune(t).rune) || IsSpace(DecodeLastRune(t).rune)) std::abort();
  }

  // Invalid bytes compare as U+FFFD, which is what ToValidUtf8 writes.
  if (!EqualFold(in, in) || !EqualFold(in, valid)) std::abort();
  for (std::string_view s = in; !s.empty();) {
    DecodedRune d = DecodeRune(s);
    char32_t r = d.rune;
    char32_t f = SimpleFold(r);
    // Following the orbit gets back to the rune in a few steps.
    int steps = 0;
    while (f != r && steps < 8) {
      f = SimpleFold(f);
      ++steps;
    }
    if (f != r) std::abort();
    s.remove_prefix(d.size);
  }

  // Quoting yields printable ASCII or valid UTF-8 between quotes.
  std::string q = korvix::quote::Quote(in);
  if (q.size() < 2 || q.front() != '"' || q.back() != '"' || !IsValidUtf8(q)) std::abort();
  return 0;
}
