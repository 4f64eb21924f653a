// JSON with Go's encoding/json rules, for the helper's wire and file formats.
//
// Namespace korvix::json.
//
// Two tree types, both nlohmann::json 3.11:
//   Tree   = nlohmann::json: a generic tree (Go's interface{}); object keys come out sorted by
//            byte, as Go sorts map keys.
//   Record = nlohmann::ordered_json: members come out in the order they were added, as Go writes
//            a struct's fields.
//
// Writing (Marshal, MarshalIndent) follows Go: compact or indented output; strings with `"` and
// `\` escaped, \b \f \n \r \t, other controls below U+0020 as \u00xx (lower-case hex), `<` `>` `&`
// as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 \u2029, and each byte that is not part of
// valid UTF-8 as \ufffd; everything else as it is. Integers held as integers are written exactly;
// floats as Go writes a float64 (shortest form; 'e' form below 1e-6 and from 1e21; "1000" not
// "1000.0"). NaN and infinities are an error, as in Go.
//
// Reading is built on nlohmann's SAX parser:
//   Parse       -> Tree, as Go decodes into interface{}: every number a float64, the last of a
//                  repeated key wins.
//   ParseValue  -> Value, which keeps object members in input order, duplicates included, and
//                  number literals as written ("-0" and literals beyond float64's range
//                  included: only a reader that wants a float64 refuses the latter).
//   ObjectReader reads record fields from a Value with Go's struct rules (lenient or strict).
// Every reader takes exactly one JSON value followed by nothing but white space; a byte order
// mark or NUL byte is refused; nesting deeper than 10,000 levels is refused. Invalid UTF-8 inside
// strings and unpaired \uD800-style escapes decode as U+FFFD, as in Go. Error texts start with
// "json: ", give the reason and byte offset, and never repeat any of the input.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error/error.h"

namespace korvix::json {

using Tree = nlohmann::json;
using Record = nlohmann::ordered_json;

// Deepest nesting the readers accept (Go's limit).
inline constexpr std::size_t kMaxDepth = 10000;

// ---------------------------------------------------------------- writing

// Go's json.Marshal. Errors: "json: unsupported value: NaN" (or +Inf, -Inf), and
// "json: unsupported type" for binary values.
Result<std::string> Marshal(const Tree& value);
Result<std::string> Marshal(const Record& value);
// Go's json.MarshalIndent: each element on its own line starting with `prefix` and one `indent`
// per level; ": " after keys; empty objects and arrays stay "{}" and "[]"; no final line feed.
Result<std::string> MarshalIndent(const Tree& value, std::string_view prefix,
                                  std::string_view indent);
Result<std::string> MarshalIndent(const Record& value, std::string_view prefix,
                                  std::string_view indent);

// Appends `s` as one JSON string with Go's escapes (see above).
void AppendQuoted(std::string& out, std::string_view s);
std::string Quote(std::string_view s);
// Appends a float64 as Go writes it; false (nothing appended) for NaN and infinities.
bool AppendFloat(std::string& out, double f);

// ---------------------------------------------------------------- order-keeping values

// One decoded JSON value that keeps what Go's decoder sees: members in input order (repeated
// keys kept) and numbers as their literal text. Destroying a deep value does not recurse.
class Value {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, Value>;

  Value() = default;
  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value Null() { return Value(); }
  static Value Bool(bool b);
  static Value Number(std::string literal);                // literal must be a JSON number
  static Value Number(std::string literal, double value);  // with its value already converted
  static Value String(std::string s);
  static Value Array(std::vector<Value> items = {});
  static Value Object(std::vector<Member> members = {});

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_object() const { return kind_ == Kind::kObject; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_string() const { return kind_ == Kind::kString; }

  bool boolean() const { return boolean_; }
  // The text of a string, or the literal of a number ("1.50", "-0", "1e3").
  const std::string& text() const { return text_; }
  // A number's value as float64 (infinite when the literal is beyond float64's range).
  double number() const { return number_; }
  const std::vector<Value>& items() const { return items_; }
  std::vector<Value>& items() { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The last member whose key is exactly `key`, else the last whose key EqualFolds it; nullptr
  // when there is none or this is not an object.
  const Value* Find(std::string_view key) const;

  // Editing a value as a generic map (value_edit.cpp). Keys are compared exactly.
  static Value Int(std::int64_t n);
  // The last member whose key is exactly `key`; nullptr when none or not an object.
  const Value* Get(std::string_view key) const;
  Value* Get(std::string_view key);
  // Gives `key` the value `v`: the first member with that key takes it and later ones are
  // removed; a new member goes last. Turns a non-object into an empty object first.
  Value& Set(std::string_view key, Value v);
  // Removes every member with that key; false when there was none.
  bool Erase(std::string_view key);
  // Members of every object in the value made unique as Go's generic decoding sees them: each
  // key keeps the place of its first member and the value of its last.
  void UniqueKeys();
  // Go's output of this value decoded as a generic tree: compact, object keys sorted by byte
  // (the last of repeated keys wins), numbers as written, strings with Go's escapes.
  std::string CompactSorted() const;

  // Go's output of this value as a json.RawMessage: compact, number literals as written,
  // strings re-escaped with Go's rules.
  std::string Compact() const;
  // The value as Go's interface{} decoding would have made it (numbers float64, last repeated
  // key wins). Fails only for a number literal beyond float64's range.
  Result<Tree> ToTree() const;

 private:
  void Release() noexcept;
  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  double number_ = 0;
  std::string text_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// Whether an inbound of a proxy-core configuration is a TUN inbound: its member "protocol"
// (the key exactly; the last one when repeated) is the text "tun" exactly. One rule for every
// package that looks for the tunnel inbound, whichever tree it holds, so that the assembly, the
// network journal and the helper's own adapter all take the same inbound. The configuration is
// assembled by the helper from its own base configuration, which writes this member exactly so;
// no stored configuration needs case variants.
bool IsTunInbound(const Tree& inbound);
bool IsTunInbound(const Value& inbound);

// Name of a JSON kind as Go's errors say it: "null", "bool", "number", "string", "array",
// "object".
const char* KindName(Value::Kind kind);

// ---------------------------------------------------------------- reading

// Go's json.Unmarshal into interface{}.
Result<Tree> Parse(std::string_view text);
// One value with members in input order (see Value).
Result<Value> ParseValue(std::string_view text);

// Where ParseValue refused its input, for callers that word the error themselves.
struct SyntaxPlace {
  std::size_t offset = 0;     // zero-based offset of the refused byte (0 when the refusal has
                              // no single place, as for nesting too deep)
  bool end_of_input = false;  // the input ended inside a value; Go's decoder reports this as
                              // "unexpected end of JSON input"
};
// ParseValue that also fills `place` when it refuses the input (left as it is on success).
Result<Value> ParseValue(std::string_view text, SyntaxPlace* place);

enum class Mode {
  kLenient,  // unknown keys ignored
  kStrict,   // an unknown key is an error (reported by Finish)
};

// Reads the fields of one JSON object the way Go decodes a struct: a member belongs to field F
// when its key equals F or EqualFolds it; the last such member wins; null leaves the output as
// it was; a value of the wrong type is an error naming the field:
//   json: cannot unmarshal string into field "port" of type int64
// The top-level value may be null, which leaves every field at its default.
class ObjectReader {
 public:
  ObjectReader() = default;  // a null object
  // `value` must be an object or null.
  static Result<ObjectReader> From(Value value, Mode mode = Mode::kLenient);
  static Result<ObjectReader> Parse(std::string_view text, Mode mode = Mode::kLenient);

  bool is_null() const { return value_.is_null(); }
  Mode mode() const { return mode_; }
  const Value& value() const { return value_; }

  // Each returns no error and leaves `out` unchanged when the field is absent or null.
  Error String(std::string_view field, std::string* out);
  Error Bool(std::string_view field, bool* out);
  // An integer literal in int64's range; "1.0", "1e2" and out-of-range values are errors.
  Error Int64(std::string_view field, std::int64_t* out);
  Error Double(std::string_view field, double* out);
  // A list of strings, decoded as Go decodes repeated members into one []string: a null element
  // keeps the string an earlier member (or `out` itself) had at that place, "" where none had
  // one; null or [] for the whole field gives an empty list.
  Error StringList(std::string_view field, std::vector<std::string>* out);
  // The raw compact text of the last member (null included: "null"); absent leaves `out`.
  Error Raw(std::string_view field, std::string* out);
  // The last member as a generic tree (null gives a null tree).
  Error TreeValue(std::string_view field, Tree* out);
  // The last member as a Value (any kind); nullptr when absent.
  const Value* Find(std::string_view field);
  // An object field; repeated members are merged in order, as Go decodes into one struct.
  // The nested reader has this reader's mode (call its Finish too in strict mode).
  Error Object(std::string_view field, ObjectReader* out);
  // A list of objects (null elements give null readers).
  Error ObjectList(std::string_view field, std::vector<ObjectReader>* out);

  // Strict mode: the first member that no field read so far claims gives
  //   json: unknown field "name"
  // Lenient mode: no error.
  Error Finish() const;

 private:
  // The members `field` claims, in input order; records the field as known.
  std::vector<const Value*> Matches(std::string_view field);
  Error TypeError(std::string_view field, const Value& v, std::string_view go_type) const;
  Value value_;
  Mode mode_ = Mode::kLenient;
  std::vector<std::string> claimed_;
};

}  // namespace korvix::json
