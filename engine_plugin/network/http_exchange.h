// One HTTP/1.1 attempt outside the tunnel: the bound connect to a host, the request bytes, and
// the exchange on the connected socket (plain, or through a TLS session) read until the
// response is complete. Failures are errors whose text is a failure kind.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_plugin/network/bound_socket.h"
#include "engine_plugin/network/http_response.h"
#include "engine_plugin/network/physical_env.h"

namespace korvix_engine::network {

struct UrlParts {
  bool secure = false;
  std::string host;  // name or address literal (an IPv6 literal without brackets)
  uint16_t port = 0;
  std::string target;  // path and query
};

struct HttpExchangeResponse {
  int status = 0;
  std::string body;
  std::string content_type;
  HttpHeaderMap headers;
};

inline constexpr size_t kMaxHostBytes = 255;
inline constexpr size_t kMaxTargetBytes = 2047;
inline constexpr size_t kReadChunk = 8192;
inline constexpr size_t kMaxRawResponse = 0x210000;
inline constexpr size_t kMaxPlainResponse = 0x200000;

// The TLS client session an https exchange runs through.
class TlsSession {
 public:
  virtual ~TlsSession() = default;
  // The handshake for `host` on the socket within the deadline; bytes that arrived after its
  // last message are left in `leftover`.
  virtual Error Handshake(platform::PhysicalSocket& socket, const std::string& host,
                          uint64_t deadline_ms, std::string& leftover) = 0;
  // Encrypts `plain` into records and sends them.
  virtual Error Send(platform::PhysicalSocket& socket, std::string_view plain,
                     uint64_t deadline_ms) = 0;
  // Decrypts every complete record at the front of `raw` (removing it) into `plain`; sets
  // `closed` at the peer's close alert.
  virtual Error Decrypt(std::string& raw, std::string& plain, bool& closed) = 0;
};

// The request bytes: request line, Host, "Connection: close", the caller's headers in name
// order (Host, Connection, Content-Length and Transfer-Encoding of the caller left out), the
// real Content-Length whenever a body is sent or the method is POST, the empty line and the
// body. Fails with "url" for a target or host that could split the request, "headers" for a
// name that is not a token or a value with CR, LF or NUL, and "method" for a method that is
// not a token.
Result<std::string> BuildHttpRequest(const UrlParts& url, std::string_view method,
                                     const std::map<std::string, std::string>& headers,
                                     const std::optional<std::string>& body);

// "timedOut" once the deadline has passed.
Error CheckDeadline(PhysicalEnv& env, uint64_t deadline_ms);
// Every byte before the deadline; "send" or "timedOut".
Error SendAll(PhysicalEnv& env, platform::PhysicalSocket& socket, std::string_view data,
              uint64_t deadline_ms);
// One read of at most 8192 bytes appended to `buffer` (nothing when the peer closed);
// "timedOut", "recv" or, past `cap` bytes in all, "responseTooLarge".
Error ReceiveSome(platform::PhysicalSocket& socket, std::string& buffer, int64_t wait_ms,
                  size_t cap);

// Writes the request on the connected socket and reads the response; the socket stays open.
// An https exchange without a session fails with "tls". `request_sent`, when given, is set
// once the first request byte is about to leave, so that a caller can tell a failure before
// the request from one after it. Over TLS a body that only the end of the connection delimits
// needs the peer's close alert: a bare TCP close there is "truncated HTTP response".
Result<HttpExchangeResponse> HttpExchange(PhysicalEnv& env, platform::PhysicalSocket& socket,
                                          const UrlParts& url, std::string_view method,
                                          const std::map<std::string, std::string>& headers,
                                          const std::optional<std::string>& body,
                                          uint64_t deadline_ms, TlsSession* tls = nullptr,
                                          bool* request_sent = nullptr);

// Resolves the host and returns a TCP socket connected through a physical adapter (`if_index`,
// or the one chosen for each address when 0). With `dns_refresh` a name is first looked up
// over DNS-over-HTTPS. Each connect may wait for all the time left to the deadline.
Result<std::unique_ptr<platform::PhysicalSocket>> ConnectPhysicalTcp(
    PhysicalEnv& env, const std::string& host, uint16_t port, uint64_t deadline_ms,
    uint32_t if_index, bool dns_refresh, const HostResolver& resolve = ResolveLiteralOnly);

}  // namespace korvix_engine::network
