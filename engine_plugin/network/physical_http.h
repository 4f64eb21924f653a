// One HTTP/1.1 request outside the tunnel with its policy: the URL cracker, the candidate
// adapters, up to three attempts on each with pauses between them, failover to the next
// adapter, a last pass that looks the host up afresh over DNS-over-HTTPS, all within one
// budget. Failures are errors whose text is a failure kind, passed on to the app unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine_plugin/network/http_exchange.h"

namespace korvix_engine::network {

// Splits an absolute http or https URL: "url" when it cannot be split (no host, a bad port,
// a part too long, blanks or control characters), "scheme" for any other scheme. An IPv6
// literal in brackets gives the address without them; user information is dropped; the
// target is the path with query and fragment, "/" when both are empty.
Result<UrlParts> CrackUrl(std::string_view url);

// The failure kind of an error text: the stack's own kinds as they are, "truncatedResponse"
// for "truncated HTTP response", "unknown" for anything else.
std::string NormalizeErrorKind(std::string_view text);
bool IsRetryableHttpError(std::string_view kind);

struct PhysicalHttpArgs {
  std::string url;
  std::string method;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  int32_t timeout_ms = 30000;
  bool physical = false;  // false: no tunnel can be up, the caller sends the request itself
};

// What one attempt needs: the cracked URL, the adapter (0: chosen per address), whether the
// host is looked up afresh and the request's deadline. The attempt sets `request_sent` once any
// request byte may have left.
using HttpAttempt = std::function<Result<HttpExchangeResponse>(
    const UrlParts& url, uint32_t if_index, bool dns_refresh, uint64_t deadline_ms,
    bool* request_sent)>;

// The attempt over the system: a bound connect, then the exchange (TLS when secure).
HttpAttempt SystemHttpAttempt(PhysicalEnv& env, const PhysicalHttpArgs& args);

// Fails with "bypass" at once when `physical` is false. A request with a body (every POST) is
// retried only when it failed before its first byte was sent.
Result<HttpExchangeResponse> PhysicalHttpRequest(PhysicalEnv& env, const PhysicalHttpArgs& args,
                                                 const HttpAttempt& attempt = {});

}  // namespace korvix_engine::network
