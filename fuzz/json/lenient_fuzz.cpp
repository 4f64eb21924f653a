// The lenient decoder on arbitrary bytes: it must never crash, and what it accepts must survive
// a round trip through the writer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/json/json.h"
#include "support/text/text.h"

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
    // The compact form reads back to the same compact form.
    std::string once = v->Compact();
    Result<Value> again = ParseValue(once);
    if (!again.ok() || again->Compact() != once) std::abort();
    Result<Tree> t = v->ToTree();
    if (t.ok()) {
      Result<std::string> out = Marshal(t.value());
      if (!out.ok() || !korvix::text::IsValidUtf8(out.value())) std::abort();
      if (!Parse(out.value()).ok()) std::abort();
    }
  } else if (v.error().message().rfind("json: ", 0) != 0) {
    std::abort();
  }
  return 0;
}
