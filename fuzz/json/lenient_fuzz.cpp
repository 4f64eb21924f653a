// The lenient decoder on arbitrary bytes: it must never crash, what it accepts must survive a
// round trip through the writer, and the compact form keeps every number literal as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json.h"
#include "support/text/text.h"

namespace {

// The number literals of a JSON text, in order: every run of number characters outside strings.
std::vector<std::string_view> NumberLiterals(std::string_view text) {
  std::vector<std::string_view> out;
  auto number_char = [](char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  };
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t j = i;
      while (j < text.size() && number_char(text[j])) ++j;
      out.push_back(text.substr(i, j - i));
      i = j - 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  using namespace korvix::json;
  using korvix::Result;

  Result<ObjectReader> r = ObjectReader::Parse(in, Mode::kLenient);
  if (r.ok()) {
    std::string cmd;
    bool flag = false;
    std::int64_t n = 0;
    double d = 0;
    std::vector<std::string> list;
    std::string raw;
    Tree tree;
    ObjectReader nested;
    (void)r->String("cmd", &cmd);
    (void)r->Bool("flushDns", &flag);
    (void)r->Int64("timeoutMs", &n);
    (void)r->Double("ratio", &d);
    (void)r->StringList("routingRules", &list);
    (void)r->Raw("settings", &raw);
    (void)r->TreeValue("tree", &tree);
    (void)r->Object("inner", &nested);
    (void)r->Finish();
    if (!raw.empty() && !ParseValue(raw).ok()) std::abort();  // raw text is valid JSON
  }

  Result<Value> v = ParseValue(in);
  if (v.ok()) {
    // The compact form reads back to the same compact form, and keeps every number as written.
    std::string once = v->Compact();
    Result<Value> again = ParseValue(once);
    if (!again.ok() || again->Compact() != once) std::abort();
    if (NumberLiterals(once) != NumberLiterals(in)) std::abort();
    // The tree written and read again is the same tree.
    Result<Tree> t = v->ToTree();
    if (t.ok()) {
      Result<std::string> out = Marshal(t.value());
      if (!out.ok() || !korvix::text::IsValidUtf8(out.value())) std::abort();
      Result<Tree> back = Parse(out.value());
      if (!back.ok() || back.value() != t.value()) std::abort();
    }
  } else if (v.error().message().rfind("json: ", 0) != 0) {
    std::abort();
  }
  return 0;
}
