// Go-compatible JSON output. Trees are walked with an explicit stack so that deeply nested
// input cannot overflow the thread's stack.
#include <charconv>
#include <cmath>
#include <vector>

#include "support/json/json.h"
#include "support/text/text.h"

namespace korvix::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that are written as they are: printable ASCII and DEL, except the quote,
// the backslash and the three characters HTML gives meaning to.
struct SafeTable {
  bool safe[128];
  constexpr SafeTable() : safe() {
    for (int b = 0; b < 128; ++b) {
      safe[b] = b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
    }
  }
};
// Evaluated at compile time, so it is ready before any dynamic initializer runs.
constexpr SafeTable kSafe;

// Needs b < 0x80, as the table has no entry beyond that; AppendQuoted tests for it first.
bool IsSafeAscii(unsigned char b) { return kSafe.safe[b]; }

// Takes the magnitude and the sign apart. Digits come out lowest first, so the buffer is filled
// from its end; 20 digits for the largest value and a sign fit in 24. The do-while makes zero give
// "0" and not an empty text.
void AppendInt(std::string& out, std::uint64_t v, bool negative) {
  char buf[24];
  char* end = buf + sizeof(buf);
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

// Meant for values AppendFloat refused. NaN has to be tested first, since it compares false with 0
// and would otherwise be named -Inf.
Error UnsupportedFloat(double f) {
  const char* name = std::isnan(f) ? "NaN" : (f > 0 ? "+Inf" : "-Inf");
  return Error::New(std::string("json: unsupported value: ") + name);
}

// Member order is whatever J's iteration gives, so one walk serves both sorted and
// insertion-ordered trees. On an error `out` keeps what was written before it, and the caller has
// to discard it.
template <class J>
Error WriteTree(std::string& out, const J& root, std::string_view prefix, std::string_view indent,
                bool pretty) {
  using value_t = nlohmann::detail::value_t;
  // One open, non-empty container: `it` is the next child to write, and `first` holds back the
  // comma before the first one.
  struct Frame {
    const J* node;
    typename J::const_iterator it;
    bool first;
  };
  std::vector<Frame> stack;
  auto newline = [&](std::size_t depth) {
    out.push_back('\n');
    out.append(prefix);
    for (std::size_t i = 0; i < depth; ++i) out.append(indent);
  };
  // Writes a scalar, or opens a container and pushes it.
  auto write_value = [&](const J& v) -> Error {
    switch (v.type()) {
      case value_t::object:
      case value_t::array:
        // An empty container gets no frame, which keeps it as {} or [] on one line in the pretty
        // form too.
        if (v.empty()) {
          out += v.is_object() ? "{}" : "[]";
        } else {
          out.push_back(v.is_object() ? '{' : '[');
          stack.push_back(Frame{&v, v.cbegin(), true});
        }
        return {};
      case value_t::string:
        AppendQuoted(out, v.template get_ref<const typename J::string_t&>());
        return {};
      case value_t::boolean:
        out += v.template get<bool>() ? "true" : "false";
        return {};
      case value_t::null:
        out += "null";
        return {};
      case value_t::number_integer: {
        std::int64_t n = v.template get<std::int64_t>();
        // Negate in unsigned arithmetic so that the minimum value has a magnitude too.
        std::uint64_t mag =
            n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
        // The minimum, -9223372036854775808, has the magnitude 2^63, which fits only the unsigned
        // type.
        AppendInt(out, mag, n < 0);
        return {};
      }
      case value_t::number_unsigned:
        AppendInt(out, v.template get<std::uint64_t>(), false);
        return {};
      case value_t::number_float: {
        double f = v.template get<double>();
        if (!AppendFloat(out, f)) return UnsupportedFloat(f);
        return {};
      }
      // Reached by the library's binary and discarded values, which have no JSON form.
      default:
        return Error::New("json: unsupported type");
    }
  };
  // A scalar root pushes nothing, so the loop is skipped and neither prefix nor indent appears.
  if (Error e = write_value(root); !e.ok()) return e;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.it == f.node->cend()) {
      // Read before the pop, which ends the life of `f`. The newline comes after the pop so that
      // the closing bracket lines up with the parent's depth.
      bool object = f.node->is_object();
      stack.pop_back();
      if (pretty) newline(stack.size());
      out.push_back(object ? '}' : ']');
      continue;
    }
    if (!f.first) out.push_back(',');
    f.first = false;
    if (pretty) newline(stack.size());
    if (f.node->is_object()) {
      AppendQuoted(out, f.it.key());
      out += pretty ? ": " : ":";
    }
    // Refers to the tree, not the frame, so it outlives a stack growth. The iterator has to
    // advance before write_value, while `f` is still valid.
    const J& child = *f.it;
    ++f.it;
    // write_value may grow the stack: `f` is not used after this point.
    if (Error e = write_value(child); !e.ok()) return e;
  }
  return {};
}

template <class J>
Result<std::string> MarshalImpl(const J& v, std::string_view prefix, std::string_view indent,
                                bool pretty) {
  std::string out;
  out.reserve(256);
  if (Error e = WriteTree(out, v, prefix, indent, pretty); !e.ok()) return e;
  return out;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0, start = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (IsSafeAscii(b)) {
        ++i;
        continue;
      }
      out.append(s.substr(start, i - start));
      switch (b) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      ++i;
      start = i;
      continue;
    }
    text::DecodedRune d = text::DecodeRune(s.substr(i));
    // The size tells a broken byte from a real U+FFFD, which takes three bytes and is copied as it
    // is.
    if (d.rune == text::kRuneError && d.size == 1) {
      out.append(s.substr(start, i - start));
      out += "\\ufffd";
      ++i;
      start = i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s.substr(start, i - start));
      out += "\\u202";
      out.push_back(kHex[d.rune & 0xF]);
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

// Returns false and leaves `out` untouched for NaN and the infinities, which JSON cannot express.
bool AppendFloat(std::string& out, double f) {
  if (!std::isfinite(f)) return false;
  double a = std::fabs(f);
  char buf[64];
  // The shortest digits that read back as `f`, in d.ddde±XX form.
  auto r = std::to_chars(buf, buf + sizeof(buf), f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  // Zero is excluded, or it would count as below 1e-6 and come out in exponent form.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::size_t n = sci.size();
    // Go writes e-7, not e-07.
    if (n >= 4 && sci[n - 4] == 'e' && sci[n - 3] == '-' && sci[n - 2] == '0') {
      out.append(sci.substr(0, n - 2));
      out.push_back(sci[n - 1]);
    } else {
      out.append(sci);
    }
    return true;
  }
  // Fixed form from the same digits, padded with zeros (12345678901234567000, not ...168).
  std::size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = 0;
  // from_chars takes a minus but not a plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  if (!mant.empty() && mant[0] == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  // The sign is already out, so negative zero becomes "-0".
  if (a == 0) {
    out.push_back('0');
    return true;
  }
  if (exp >= 0) {
    // An exponent of exp puts exp + 1 digits before the point. 1000 has the digits "1" and exp 3,
    // so three zeros are added; 1.5 has "15" and exp 0, so the point goes after the first digit.
    std::size_t int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
    } else {
      out.append(digits, 0, int_len);
      out.push_back('.');
      out.append(digits, int_len, std::string::npos);
    }
  } else {
    out += "0.";
    // 0.000001 has exp -6: five zeros, then the digit 1.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return true;
}

Result<std::string> Marshal(const Tree& value) { return MarshalImpl(value, {}, {}, false); }
Result<std::string> Marshal(const Record& value) { return MarshalImpl(value, {}, {}, false); }
Result<std::string> MarshalIndent(const Tree& value, std::string_view prefix,
                                  std::string_view indent) {
  return MarshalImpl(value, prefix, indent, true);
}
Result<std::string> MarshalIndent(const Record& value, std::string_view prefix,
                                  std::string_view indent) {
  return MarshalImpl(value, prefix, indent, true);
}

}  // namespace korvix::json
