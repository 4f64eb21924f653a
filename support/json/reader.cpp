// Decoding on nlohmann's SAX parser, with Go's rules on top: no byte order mark, a depth limit,
// invalid UTF-8 in strings and unpaired surrogate escapes read as U+FFFD, and error texts that
// never repeat the input.
#include <charconv>
#include <cmath>

#include "support/json/json.h"
#include "support/quote/quote.h"
#include "support/text/text.h"

namespace korvix::json {
namespace {

bool IsHex4(std::string_view s, std::size_t at, unsigned* out) {
  if (at + 4 > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = text::HexValue(s[i]);
    if (digit < 0) return false;
    v = v << 4 | unsigned(digit);
  }
  *out = v;
  return true;
}

// Rewrites what Go accepts inside strings but nlohmann refuses: an invalid UTF-8 byte becomes
// U+FFFD (two bytes longer; `grown` records where, to map error offsets back) and an unpaired
// surrogate escape becomes \ufffd (same length). Returns false when nothing needed rewriting.
bool RepairStrings(std::string_view in, std::string* out, std::vector<std::size_t>* grown) {
  bool changed = false;
  bool in_string = false;
  std::size_t copied = 0;
  auto flush = [&](std::size_t upto) {
    if (!changed) {
      changed = true;
      out->reserve(in.size() + 16);
    }
    out->append(in.substr(copied, upto - copied));
    copied = upto;
  };
  std::size_t i = 0;
  while (i < in.size()) {
    auto c = static_cast<unsigned char>(in[i]);
    if (!in_string) {
      if (c == '"') in_string = true;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c == '\\') {
      unsigned u = 0;
      if (i + 1 < in.size() && in[i + 1] == 'u' && IsHex4(in, i + 2, &u) && u >= 0xD800 &&
          u <= 0xDFFF) {
        unsigned low = 0;
        bool paired = u < 0xDC00 && i + 7 < in.size() && in[i + 6] == '\\' && in[i + 7] == 'u' &&
                      IsHex4(in, i + 8, &low) && low >= 0xDC00 && low <= 0xDFFF;
        if (paired) {
          i += 12;
          continue;
        }
        flush(i);
        out->append("\\ufffd");
        i += 6;
        copied = i;
        continue;
      }
      i += 2;  // any other escape; the parser checks it
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    text::DecodedRune d = text::DecodeRune(in.substr(i));
    if (d.rune == text::kRuneError && d.size == 1) {
      flush(i);
      out->append("\xEF\xBF\xBD");
      ++i;
      copied = i;
      grown->push_back(out->size());
      continue;
    }
    i += d.size;
  }
  if (changed) flush(in.size());
  return changed;
}

// A number token of the input, in input order. Go keeps a number's text as written (a raw
// member copies it, "-0" included) and only converts it when a field asks for a float64, so a
// literal beyond float64's range must not fail the whole input; nlohmann refuses one, and hands
// its SAX callbacks neither the text of an integer nor any literal that overflows.
struct NumberLiteral {
  std::size_t offset = 0;
  std::size_t length = 0;
  bool overflows = false;
  std::string text;  // the literal as written, kept only when it overflows
};

bool IsNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `s` is one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJsonNumber(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Whether a literal's value lies beyond float64's range, by nlohmann's own conversion. Only a
// literal with an exponent or hundreds of digits can.
bool Overflows(std::string_view literal) {
  if (literal.find_first_of("eE") == std::string_view::npos && literal.size() < 300) return false;
  return IsJsonNumber(literal) && !Tree::accept(literal);
}

// The number tokens outside strings. In valid JSON a number begins with "-" or a digit and ends
// at the first byte that cannot continue it; input that is not valid fails to parse anyway.
std::vector<NumberLiteral> ScanNumbers(std::string_view in) {
  std::vector<NumberLiteral> out;
  bool in_string = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (in_string) {
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '"') in_string = false;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = i;
      while (i < in.size() && IsNumberByte(in[i])) ++i;
      NumberLiteral n;
      n.offset = start;
      n.length = i - start;
      if (Overflows(in.substr(start, n.length))) {
        n.overflows = true;
        n.text = std::string(in.substr(start, n.length));
      }
      out.push_back(std::move(n));
      continue;
    }
    ++i;
  }
  return out;
}

// Builds a Value, keeping members in order and numbers as written.
class ValueBuilder : public nlohmann::json_sax<Tree> {
 public:
  ValueBuilder(std::string_view input, const std::vector<NumberLiteral>& literals)
      : input_(input), literals_(literals) {}

  bool null() override { return Place(Value::Null()); }
  bool boolean(bool v) override { return Place(Value::Bool(v)); }
  bool number_integer(number_integer_t v) override {
    if (const NumberLiteral* n = NextLiteral()) return PlaceLiteral(*n, static_cast<double>(v));
    return Place(Value::Number(std::to_string(v)));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (const NumberLiteral* n = NextLiteral()) return PlaceLiteral(*n, static_cast<double>(v));
    return Place(Value::Number(std::to_string(v)));
  }
  bool number_float(number_float_t v, const string_t& literal) override {
    // nlohmann's own conversion: correctly rounded.
    if (const NumberLiteral* n = NextLiteral()) return PlaceLiteral(*n, v);
    return Place(Value::Number(literal, v));
  }
  bool string(string_t& v) override { return Place(Value::String(std::move(v))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(Value::Object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return Open(Value::Array()); }
  bool end_array() override {
    stack_.pop_back();
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    error_position_ = position;
    last_token_ = last_token;
    message_ = ex.what();
    error_id_ = ex.id;
    return false;
  }

  Value root_;
  bool too_deep_ = false;
  std::size_t error_position_ = 0;
  std::string last_token_;
  std::string message_;
  int error_id_ = 0;

 private:
  // The token behind the current number callback, when the scan agrees with the parser.
  const NumberLiteral* NextLiteral() {
    return next_literal_ < literals_.size() ? &literals_[next_literal_++] : nullptr;
  }
  bool PlaceLiteral(const NumberLiteral& n, double value) {
    if (n.overflows) {
      return Place(Value::Number(n.text, n.text[0] == '-' ? -HUGE_VAL : HUGE_VAL));
    }
    std::string text(input_.substr(n.offset, n.length));
    // An integer's value from its text, so that "-0" keeps its sign.
    if (text == "-0") value = -0.0;
    return Place(Value::Number(std::move(text), value));
  }
  bool Open(Value v) {
    if (++depth_ > kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    Value* placed = PlaceGet(std::move(v));
    stack_.push_back(placed);
    return true;
  }
  bool Place(Value v) {
    PlaceGet(std::move(v));
    return true;
  }
  // A child's pointer is only kept while it is open, and its parent's list does not grow
  // until it is closed, so the pointers on the stack stay valid.
  Value* PlaceGet(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (top->is_array()) {
      top->items().push_back(std::move(v));
      return &top->items().back();
    }
    top->members().emplace_back(std::move(key_), std::move(v));
    return &top->members().back().second;
  }
  std::string_view input_;
  const std::vector<NumberLiteral>& literals_;
  std::size_t next_literal_ = 0;
  std::vector<Value*> stack_;
  std::string key_;
  std::size_t depth_ = 0;
};

// The reason from nlohmann's message, without its header and without the input it quotes
// ("; last read: '...'").
std::string Reason(const std::string& what, const std::string& last_token) {
  std::string msg = what;
  std::size_t header = msg.find("parse error");
  if (header != std::string::npos) {
    std::size_t colon = msg.find(": ", header);
    if (colon != std::string::npos) msg = msg.substr(colon + 2);
  }
  static constexpr std::string_view kLastRead = "; last read: '";
  std::size_t at = msg.find(kLastRead);
  if (at == std::string::npos) return msg;
  std::size_t token_at = at + kLastRead.size();
  std::size_t after = token_at + last_token.size() + 1;
  if (msg.compare(token_at, last_token.size(), last_token) == 0 && after <= msg.size() &&
      msg[after - 1] == '\'') {
    return msg.substr(0, at) + msg.substr(after);
  }
  return msg.substr(0, at);
}

}  // namespace

Result<Value> ParseValue(std::string_view text) { return ParseValue(text, nullptr); }

Result<Value> ParseValue(std::string_view text, SyntaxPlace* place) {
  SyntaxPlace ignored;
  if (place == nullptr) place = &ignored;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
    *place = SyntaxPlace{};
    return Error::New("json: invalid byte order mark at byte 0");
  }
  std::size_t nul = text.find('\0');
  if (nul != std::string_view::npos) {
    // nlohmann would take a NUL byte for the end of the input.
    *place = SyntaxPlace{nul, false};
    return Error::New("json: invalid character NUL at byte " + std::to_string(nul));
  }
  std::string repaired;
  std::vector<std::size_t> grown;
  std::string_view input = text;
  if (RepairStrings(text, &repaired, &grown)) input = repaired;
  // A literal beyond float64's range becomes "0" padded with blanks (same length, so offsets
  // stay), and the builder puts the written literal back.
  std::vector<NumberLiteral> literals = ScanNumbers(input);
  for (const NumberLiteral& n : literals) {
    if (!n.overflows) continue;
    if (input.data() != repaired.data()) repaired.assign(text);
    repaired.replace(n.offset, n.length, "0" + std::string(n.length - 1, ' '));
    input = repaired;
  }

  ValueBuilder sax(input, literals);
  const char* begin = input.data();
  const char* end = input.data() + input.size();
  bool ok = Tree::sax_parse(begin, end, &sax, nlohmann::json::input_format_t::json, true, false);
  if (ok) return std::move(sax.root_);
  *place = SyntaxPlace{};
  if (sax.too_deep_) return Error::New("json: exceeded max depth");
  if (sax.message_.empty()) return Error::New("json: invalid input");
  // nlohmann counts the end of the input as one byte read, so only a syntax error found there
  // lies beyond the last byte (an error at the last byte itself is a bad byte, not an end).
  place->end_of_input = sax.error_id_ == 101 && sax.error_position_ > input.size();
  // nlohmann counts the offending byte as read; report its zero-based offset in `text`.
  std::size_t at = sax.error_position_ > 0 ? sax.error_position_ - 1 : 0;
  std::size_t shift = 0;
  for (std::size_t g : grown) {
    if (g <= at) shift += 2;
  }
  at -= std::min(at, shift);
  place->offset = at;
  // Only syntax errors (101) have a known shape; others, such as a number beyond float64's range
  // (406), quote the input and get a fixed reason instead.
  std::string reason = sax.error_id_ == 101   ? Reason(sax.message_, sax.last_token_)
                       : sax.error_id_ == 406 ? std::string("number out of range")
                                              : std::string("invalid value");
  return Error::New("json: invalid input at byte " + std::to_string(at) + ": " + reason);
}

Result<Tree> Parse(std::string_view text) {
  Result<Value> v = ParseValue(text);
  if (!v.ok()) return v.error();
  return v.value().ToTree();
}

// ---------------------------------------------------------------- ObjectReader

Result<ObjectReader> ObjectReader::From(Value value, Mode mode) {
  if (!value.is_null() && !value.is_object()) {
    return Error::New(std::string("json: cannot unmarshal ") + KindName(value.kind()) +
                      " into an object");
  }
  ObjectReader r;
  r.value_ = std::move(value);
  r.mode_ = mode;
  return r;
}

Result<ObjectReader> ObjectReader::Parse(std::string_view text, Mode mode) {
  Result<Value> v = ParseValue(text);
  if (!v.ok()) return v.error();
  return From(std::move(v).value(), mode);
}

std::vector<const Value*> ObjectReader::Matches(std::string_view field) {
  claimed_.emplace_back(field);
  std::vector<const Value*> out;
  for (const Value::Member& m : value_.members()) {
    if (m.first == field || text::EqualFold(m.first, field)) out.push_back(&m.second);
  }
  return out;
}

Error ObjectReader::TypeError(std::string_view field, const Value& v,
                              std::string_view go_type) const {
  std::string msg = "json: cannot unmarshal ";
  msg += KindName(v.kind());
  msg += " into field ";
  msg += quote::Quote(field);
  msg += " of type ";
  msg += go_type;
  return Error::New(std::move(msg));
}

namespace {

// The last non-null match, after checking that every non-null match has the wanted kind.
template <class F>
Error LastOf(const std::vector<const Value*>& matches, Value::Kind kind, F type_error,
             const Value** out) {
  *out = nullptr;
  for (const Value* v : matches) {
    if (v->is_null()) continue;
    if (v->kind() != kind) return type_error(*v);
    *out = v;
  }
  return {};
}

// The last match that is null or an array (null reads as an empty list), after checking that
// every match is one of those and every item is null or of the wanted kind. `list_error` and
// `item_error` name the offending value.
template <class L, class I>
Error LastListOf(const std::vector<const Value*>& matches, Value::Kind item_kind, L list_error,
                 I item_error, const Value** out) {
  *out = nullptr;
  for (const Value* v : matches) {
    if (v->is_null()) {
      *out = v;
      continue;
    }
    if (!v->is_array()) return list_error(*v);
    for (const Value& item : v->items()) {
      if (!item.is_null() && item.kind() != item_kind) return item_error(item);
    }
    *out = v;
  }
  return {};
}

bool ParseInt64(const std::string& literal, std::int64_t* out) {
  std::int64_t v = 0;
  auto r = std::from_chars(literal.data(), literal.data() + literal.size(), v);
  if (r.ec != std::errc() || r.ptr != literal.data() + literal.size()) return false;
  *out = v;
  return true;
}

}  // namespace

Error ObjectReader::String(std::string_view field, std::string* out) {
  const Value* v;
  auto err = [&](const Value& bad) { return TypeError(field, bad, "string"); };
  if (Error e = LastOf(Matches(field), Value::Kind::kString, err, &v); !e.ok()) return e;
  if (v) *out = v->text();
  return {};
}

Error ObjectReader::Bool(std::string_view field, bool* out) {
  const Value* v;
  auto err = [&](const Value& bad) { return TypeError(field, bad, "bool"); };
  if (Error e = LastOf(Matches(field), Value::Kind::kBool, err, &v); !e.ok()) return e;
  if (v) *out = v->boolean();
  return {};
}

Error ObjectReader::Int64(std::string_view field, std::int64_t* out) {
  const Value* v;
  auto err = [&](const Value& bad) { return TypeError(field, bad, "int64"); };
  std::vector<const Value*> matches = Matches(field);
  if (Error e = LastOf(matches, Value::Kind::kNumber, err, &v); !e.ok()) return e;
  std::int64_t n = 0;
  for (const Value* m : matches) {
    if (m->is_null()) continue;
    if (!ParseInt64(m->text(), &n)) return err(*m);
  }
  if (v) *out = n;
  return {};
}

Error ObjectReader::Double(std::string_view field, double* out) {
  const Value* v;
  auto err = [&](const Value& bad) { return TypeError(field, bad, "float64"); };
  std::vector<const Value*> matches = Matches(field);
  if (Error e = LastOf(matches, Value::Kind::kNumber, err, &v); !e.ok()) return e;
  for (const Value* m : matches) {
    if (!m->is_null() && !std::isfinite(m->number())) return err(*m);
  }
  if (v) *out = v->number();
  return {};
}

Error ObjectReader::StringList(std::string_view field, std::vector<std::string>* out) {
  const std::vector<const Value*> matches = Matches(field);
  const Value* last;
  if (Error e = LastListOf(
          matches, Value::Kind::kString,
          [&](const Value& bad) { return TypeError(field, bad, "[]string"); },
          [&](const Value& bad) { return TypeError(field, bad, "string"); }, &last);
      !e.ok()) {
    return e;
  }
  if (!last) return {};
  // Go decodes every member into the same slice: it cuts the length to 0 and writes element i
  // in place, so a null element (which changes no string) keeps what an earlier member, or the
  // output's own value, left there, up to the longest length reached. A null or empty list
  // starts a new slice.
  std::vector<std::string> backing = std::move(*out);
  std::size_t length = backing.size();
  for (const Value* v : matches) {
    if (v->is_null() || v->items().empty()) {
      backing.clear();
      length = 0;
      continue;
    }
    const std::vector<Value>& items = v->items();
    if (backing.size() < items.size()) backing.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_string()) backing[i] = items[i].text();
    }
    length = items.size();
  }
  backing.resize(length);
  *out = std::move(backing);
  return {};
}

Error ObjectReader::Raw(std::string_view field, std::string* out) {
  std::vector<const Value*> matches = Matches(field);
  if (!matches.empty()) *out = matches.back()->Compact();
  return {};
}

Error ObjectReader::TreeValue(std::string_view field, Tree* out) {
  std::vector<const Value*> matches = Matches(field);
  for (const Value* m : matches) {
    Result<Tree> t = m->ToTree();
    if (!t.ok()) return TypeError(field, *m, "float64");
    if (m == matches.back()) *out = std::move(t).value();
  }
  return {};
}

const Value* ObjectReader::Find(std::string_view field) {
  std::vector<const Value*> matches = Matches(field);
  return matches.empty() ? nullptr : matches.back();
}

Error ObjectReader::Object(std::string_view field, ObjectReader* out) {
  std::vector<const Value*> matches = Matches(field);
  Value merged;
  bool any = false;
  for (const Value* v : matches) {
    if (v->is_null()) continue;
    if (!v->is_object()) return TypeError(field, *v, "object");
    if (!any) merged = Value::Object();
    any = true;
    for (const Value::Member& m : v->members()) merged.members().push_back(m);
  }
  if (!any) return {};
  out->value_ = std::move(merged);
  out->mode_ = mode_;
  out->claimed_.clear();
  return {};
}

Error ObjectReader::ObjectList(std::string_view field, std::vector<ObjectReader>* out) {
  const Value* last;
  if (Error e = LastListOf(
          Matches(field), Value::Kind::kObject,
          [&](const Value& bad) { return TypeError(field, bad, "[]object"); },
          [&](const Value& bad) { return TypeError(field, bad, "object"); }, &last);
      !e.ok()) {
    return e;
  }
  if (!last) return {};
  out->clear();
  for (const Value& item : last->items()) {
    ObjectReader r;
    r.value_ = item;
    r.mode_ = mode_;
    out->push_back(std::move(r));
  }
  return {};
}

Error ObjectReader::Finish() const {
  if (mode_ != Mode::kStrict) return {};
  for (const Value::Member& m : value_.members()) {
    bool known = false;
    for (const std::string& f : claimed_) {
      if (m.first == f || text::EqualFold(m.first, f)) {
        known = true;
        break;
      }
    }
    if (!known) return Error::New("json: unknown field " + quote::Quote(m.first));
  }
  return {};
}

}  // namespace korvix::json
