/*
 * Turns arbitrary bytes into a double-quoted, escaped text by taking one decoded rune at a time
 * off the front of the input. Printable runes are copied with their original bytes, and the rest
 * become escapes whose width depends on the value. The appending form does the work, and the other
 * wraps it for callers without a buffer.
 */
#include "support/quote/quote.h"

#include "support/text/text.h"

namespace korvix::quote {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Writes exactly `digits` digits, highest first and zero-padded: 0xA0 with 4 gives 00a0.
void AppendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kLowerHex[(v >> shift) & 0xF]);
}

}  // namespace

void AppendQuote(std::string& out, std::string_view s) {
  out.push_back('"');
  while (!s.empty()) {
    text::DecodedRune d = text::DecodeRune(s);
    // A real U+FFFD also decodes to kRuneError but is three bytes long, so the size has to be
    // tested too.
    if (d.size == 1 && d.rune == text::kRuneError) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
      s.remove_prefix(1);
      continue;
    }
    char32_t r = d.rune;
    std::string_view bytes = s.substr(0, d.size);
    s.remove_prefix(d.size);
    // Has to precede the IsPrint test, since both characters are printable and would be copied
    // bare.
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (text::IsPrint(r)) {
      out.append(bytes);
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r < ' ' || r == 0x7F) {
          out += "\\x";
          AppendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          AppendHex(out, r, 4);
        } else {
          out += "\\U";
          AppendHex(out, r, 8);
        }
    }
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuote(out, s);
  return out;
}

}  // namespace korvix::quote
