// Decides whether the bytes received so far hold one complete HTTP/1.x response and extracts it.
// The caller runs it again from the first byte after every read, so it keeps no state and its
// answer never depends on where a read happened to end.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "support/error/error.h"

namespace korvix_engine::network {

// Header names lower-cased; repeated headers joined into one value.
using HttpHeaderMap = std::map<std::string, std::string>;

inline constexpr std::size_t kMaxHttpHeaderBlock = 0x10000;
inline constexpr std::size_t kMaxHttpBody = 0x200000;
inline constexpr int kMaxHttpInterimResponses = 8;

inline constexpr char kInvalidHttpResponse[] = "invalid HTTP response";
inline constexpr char kHttpNumberOutOfRange[] = "stoull argument out of range";

struct HttpParseResult {
  int status = 0;
  std::string body;
  HttpHeaderMap headers;
  // Set by the caller: a body that lies in the text as one piece (framed by a length or by the
  // end of the connection) is then not copied into `body` but shown by `body_slice`, a view
  // into the text, so that a caller owning the text can take it over without a second buffer.
  bool body_by_slice = false;
  std::string_view body_slice;
};

// True when `text` holds a complete response (and `result` is filled); false when more bytes
// may still complete it (`result` untouched). `closed` says no more bytes will come. Fails with
// the text kInvalidHttpResponse for framing that cannot become valid, and kHttpNumberOutOfRange
// for a length or chunk size of 2^64 or more. `depth` counts interim responses already
// skipped; callers pass 0.
korvix::Result<bool> ParseHttpResponse(std::string_view text, bool closed, HttpParseResult& result,
                                       int depth = 0);

}  // namespace korvix_engine::network
