// Any bytes: only the two parser errors escape; a complete response has a final status and a
// bounded body; a shorter read never disagrees with a longer one, and a closed connection never
// disagrees with an open one about a response the open one already decided.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "engine_plugin/network/http_response.h"

namespace {

using korvix_engine::network::HttpParseResult;
using korvix_engine::network::ParseHttpResponse;

enum Outcome { kComplete, kNotComplete, kFailed };

Outcome Run(std::string_view text, bool closed, HttpParseResult& r) {
  const korvix::Result<bool> complete = ParseHttpResponse(text, closed, r);
  if (!complete.ok()) {
    const std::string& m = complete.error().message();
    if (m != "stoull argument out of range" && m != "invalid HTTP response") std::abort();
    return kFailed;
  }
  if (!*complete) return kNotComplete;
  if (r.status < 200 || r.status > 599 || r.body.size() > korvix_engine::network::kMaxHttpBody)
    std::abort();
  return kComplete;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  HttpParseResult whole;
  const Outcome full_open = Run(text, false, whole);
  HttpParseResult closed;
  const Outcome full_closed = Run(text, true, closed);
  // The peer closing the connection only ends a body that had no length: what is complete or
  // refused while the connection is open is the same once it is closed.
  if (full_open == kComplete && (full_closed != kComplete || closed.status != whole.status ||
                                 closed.body != whole.body || closed.headers != whole.headers))
    std::abort();
  if (full_open == kFailed && full_closed != kFailed) std::abort();
  // A read that ended earlier: it may not be complete yet, but when it is complete, or when it
  // already failed, the longer text must say the same.
  const std::size_t cut = (static_cast<std::size_t>(data[0]) * text.size()) / 255;
  HttpParseResult part;
  const Outcome prefix = Run(text.substr(0, cut), false, part);
  if (prefix == kComplete && (full_open != kComplete || part.status != whole.status ||
                              part.body != whole.body || part.headers != whole.headers))
    std::abort();
  if (prefix == kFailed && full_open != kFailed) std::abort();
  return 0;
}
