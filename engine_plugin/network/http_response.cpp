#include "engine_plugin/network/http_response.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "support/text/text.h"

namespace korvix_engine::network {
namespace {

constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// The outcome of one step of the parse; only the entry point turns it into a result.
enum class Step { kComplete, kIncomplete, kInvalid, kOutOfRange };

// The stream-extraction notion of white space in the C locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// `digits` is non-empty and holds only digits of `base`. False when the value does not fit in
// 64 bits.
bool ParseUnsigned(std::string_view digits, unsigned base, std::uint64_t& value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  value = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(korvix::text::HexValue(c));
    if (value > (kMax - d) / base) return false;
    value = value * base + d;
  }
  return true;
}

bool AllDecimal(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool AllHex(std::string_view s) {
  for (char c : s)
    if (!korvix::text::IsHexDigit(c)) return false;
  return true;
}

// Reads "version status" the way formatted stream input would: white space skipped before each
// word, the number taken as an optionally signed decimal that ends at its first non-digit.
// 0 when the line is not a valid HTTP/1.x status line.
int ParseStatusLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  const std::size_t version_start = i;
  while (i < line.size() && !IsSpace(line[i])) ++i;
  const std::string_view version = line.substr(version_start, i - version_start);
  if (version.size() < 7 || version.substr(0, 7) != "HTTP/1.") return 0;
  while (i < line.size() && IsSpace(line[i])) ++i;
  bool negative = false;
  if (i < line.size() && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  const std::size_t digits_start = i;
  long long value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    // Anything past four digits is out of range anyway; stop growing to avoid overflow.
    if (value < 100000) value = value * 10 + (line[i] - '0');
    ++i;
  }
  if (i == digits_start) return 0;
  if (negative) value = -value;
  if (value < 100 || value > 599) return 0;
  return static_cast<int>(value);
}

// False when a line is empty, has no colon, or repeats a framing header.
bool ParseHeaderLines(std::string_view lines, HttpHeaderMap& headers) {
  std::size_t start = 0;
  for (;;) {
    std::size_t lf = lines.find('\n', start);
    const bool last = lf == std::string_view::npos;
    if (last) lf = lines.size();
    std::string_view line = lines.substr(start, lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string name = korvix::text::AsciiToLower(line.substr(0, colon));
    // Blanks around a value are not part of it ("Content-Length: 5 " still frames the body).
    const std::string_view value = korvix::text::TrimAscii(line.substr(colon + 1), " \t");
    auto it = headers.find(name);
    if (it == headers.end()) {
      headers.emplace(std::move(name), std::string(value));
    } else {
      if (name == "content-length" || name == "transfer-encoding") return false;
      it->second += name == "set-cookie" ? "\n" : ", ";
      it->second += value;
    }
    if (last) break;
    start = lf + 1;
  }
  return true;
}

// Walks the chunked framing of `body`; with `out`, appends the chunk data to it. Called once to
// decide and, only when complete, once more to copy, so that a parse after every read does not
// copy a large body each time.
Step WalkChunked(std::string_view body, bool closed, std::string* out) {
  const Step incomplete = closed ? Step::kInvalid : Step::kIncomplete;
  std::size_t pos = 0;
  std::size_t total = 0;
  for (;;) {
    const std::size_t eol = body.find(kCrlf, pos);
    if (eol == std::string_view::npos) return incomplete;
    std::string_view size_field = body.substr(pos, eol - pos);
    if (const std::size_t semi = size_field.find(';'); semi != std::string_view::npos)
      size_field = size_field.substr(0, semi);
    if (size_field.empty() || !AllHex(size_field)) return Step::kInvalid;
    std::uint64_t size = 0;
    if (!ParseUnsigned(size_field, 16, size)) return Step::kOutOfRange;
    pos = eol + 2;
    if (size == 0) {
      // Trailer lines are skipped up to the empty line that ends the message.
      for (;;) {
        if (body.size() - pos >= 2 && body.substr(pos, 2) == kCrlf) return Step::kComplete;
        const std::size_t next = body.find(kCrlf, pos);
        if (next == std::string_view::npos) return incomplete;
        pos = next + 2;
      }
    }
    if (size > kMaxHttpBody - total) return Step::kInvalid;
    const auto n = static_cast<std::size_t>(size);
    if (body.size() - pos < n + 2) return incomplete;
    if (body.substr(pos + n, 2) != kCrlf) return Step::kInvalid;
    if (out != nullptr) out->append(body.substr(pos, n));
    total += n;
    pos += n + 2;
  }
}

Step Parse(std::string_view text, bool closed, HttpParseResult& result, int depth) {
  if (depth > kMaxHttpInterimResponses) return Step::kInvalid;
  const Step incomplete = closed ? Step::kInvalid : Step::kIncomplete;

  const std::size_t end = text.find(kHeaderEnd);
  if (end == std::string_view::npos) {
    if (closed) return Step::kInvalid;
    // A legal block may still be waiting for the rest of its terminator; only text that could
    // no longer hold one within the limit is refused.
    if (text.size() > kMaxHttpHeaderBlock + kHeaderEnd.size()) return Step::kInvalid;
    return Step::kIncomplete;
  }
  if (end > kMaxHttpHeaderBlock) return Step::kInvalid;
  const std::string_view block = text.substr(0, end);
  const std::string_view rest = text.substr(end + kHeaderEnd.size());

  const std::size_t first_lf = block.find('\n');
  const int status = ParseStatusLine(block.substr(0, first_lf));
  if (status == 0) return Step::kInvalid;
  HttpHeaderMap headers;
  if (first_lf != std::string_view::npos && !ParseHeaderLines(block.substr(first_lf + 1), headers))
    return Step::kInvalid;

  if (status < 200) {
    if (status == 101) return Step::kInvalid;
    return Parse(rest, closed, result, depth + 1);
  }

  auto complete = [&](std::string body) {
    result.status = status;
    result.body = std::move(body);
    result.headers = std::move(headers);
    result.body_slice = {};
    return Step::kComplete;
  };
  // A body that is one piece of the text: copied, or only pointed at when the caller asked so.
  auto complete_slice = [&](std::string_view body) {
    if (!result.body_by_slice) return complete(std::string(body));
    complete({});
    result.body_slice = body;
    return Step::kComplete;
  };

  if (status == 204 || status == 304) return complete({});

  const auto te = headers.find("transfer-encoding");
  const auto cl = headers.find("content-length");
  if (te != headers.end()) {
    if (korvix::text::AsciiToLower(te->second) != "chunked") return Step::kInvalid;
    if (cl != headers.end()) return Step::kInvalid;
    if (const Step walked = WalkChunked(rest, closed, nullptr); walked != Step::kComplete)
      return walked;
    std::string body;
    WalkChunked(rest, closed, &body);
    return complete(std::move(body));
  }
  if (cl != headers.end()) {
    if (cl->second.empty() || !AllDecimal(cl->second)) return Step::kInvalid;
    std::uint64_t length = 0;
    if (!ParseUnsigned(cl->second, 10, length)) return Step::kOutOfRange;
    if (length > kMaxHttpBody) return Step::kInvalid;
    const auto n = static_cast<std::size_t>(length);
    if (rest.size() >= n) return complete_slice(rest.substr(0, n));
    return incomplete;
  }
  if (rest.size() > kMaxHttpBody) return Step::kInvalid;
  if (!closed) return Step::kIncomplete;
  return complete_slice(rest);
}

}  // namespace

korvix::Result<bool> ParseHttpResponse(std::string_view text, bool closed, HttpParseResult& result,
                                       int depth) {
  switch (Parse(text, closed, result, depth)) {
    case Step::kComplete:
      return true;
    case Step::kIncomplete:
      return false;
    case Step::kOutOfRange:
      return korvix::Error::New(kHttpNumberOutOfRange);
    case Step::kInvalid:
      break;
  }
  return korvix::Error::New(kInvalidHttpResponse);
}

}  // namespace korvix_engine::network
