// Any method, host, target, headers and body: a request that is built never carries a line
// the caller injected, never frames its body other than by its one real length, and ends with
// exactly the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine_plugin/network/http_exchange.h"
#include "support/text/text.h"

namespace {

using korvix_engine::network::BuildHttpRequest;
using korvix_engine::network::UrlParts;

// Length-prefixed fields: one byte of length, then that many bytes (cut at the end).
struct Reader {
  std::string_view data;
  std::string Next() {
    if (data.empty()) return {};
    // The empty check above keeps size() - 1 from wrapping. A length byte of 5 followed by only
    // "ab" gives n = 2, so the field is "ab" and the reader is left empty; later calls then return
    // empty strings.
    const size_t n = std::min<size_t>(static_cast<uint8_t>(data[0]), data.size() - 1);
    std::string out(data.substr(1, n));
    data.remove_prefix(1 + n);
    return out;
  }
};

std::string Lower(std::string s) { return korvix::text::AsciiToLower(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Reader in{std::string_view(reinterpret_cast<const char*>(data + 2), size - 2)};
  UrlParts url;
  url.secure = data[0] & 1;
  // Repeats the byte in both halves, so one input byte spans the range: 0 gives 0, 1 gives 257,
  // 255 gives 65535.
  url.port = static_cast<uint16_t>(data[1] * 257);
  const std::string method = in.Next();
  url.host = in.Next();
  url.target = in.Next();
  std::map<std::string, std::string> headers;
  for (int i = 0; i < 4; ++i) {
    std::string name = in.Next();
    // A repeated name keeps only its last value, but names differing in case stay separate
    // entries.
    headers[name] = in.Next();
  }
  std::optional<std::string> body;
  if (data[0] & 2) body = in.Next();

  auto r = BuildHttpRequest(url, method, headers, body);
  if (!r.ok()) {
    const std::string& kind = r.error().message();
    if (kind != "url" && kind != "headers" && kind != "method") std::abort();
    return 0;
  }
  const std::string& req = *r;
  const size_t end = req.find("\r\n\r\n");
  if (end == std::string::npos) std::abort();
  // Keeps the CRLF of the last header line, so the find in the loop below always succeeds.
  const std::string_view head(req.data(), end + 2);
  size_t lines = 0, lengths = 0;
  for (size_t at = 0; at < head.size();) {
    const size_t crlf = head.find("\r\n", at);
    const std::string_view line = head.substr(at, crlf - at);
    // Lines are split at CRLF, so this catches a lone CR or LF. The explicit length 3 keeps the
    // NUL in the set.
    if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
    const std::string lower = Lower(std::string(line.substr(0, line.find(':'))));
    if (lower == "transfer-encoding") std::abort();
    if (lower == "content-length") ++lengths;
    ++lines;
    at = crlf + 2;
  }
  size_t kept = 0;
  for (const auto& [name, value] : headers) {
    const std::string lower = Lower(name);
    kept += lower != "host" && lower != "connection" && lower != "content-length" &&
            lower != "transfer-encoding";
  }
  const size_t body_size = body ? body->size() : 0;
  // A POST without a body still has to state a length of zero; other methods state one only for a
  // non-empty body.
  const bool want_length = method == "POST" || body_size > 0;
  if (lengths != (want_length ? 1u : 0u)) std::abort();
  // The 3 stands for the request line, Host and Connection; caller headers with reserved names
  // must add no line.
  if (lines != 3 + kept + lengths) std::abort();
  if (req.size() - (end + 4) != body_size) std::abort();
  if (body && req.compare(end + 4, std::string::npos, *body) != 0) std::abort();
  return 0;
}
