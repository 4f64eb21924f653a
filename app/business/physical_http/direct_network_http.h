// One request over the physical network, redirects included, through the plug-in's
// "directNetworkHttp" (one exchange per call), and the same redirect walk over the app's own
// HTTP client for the bypass path.
//
// Both paths share one set of rules: at most six exchanges (the request and five redirects)
// within one time budget; 301, 302, 303, 307 and 308 with a location are followed; a redirect to
// a scheme other than http or https, or from https to anything but https, is refused; a redirect
// to another origin keeps only the headers that carry no credentials (accept, accept-language,
// accept-encoding, user-agent); 303, and 301 or 302 after a POST, turn into a GET without body.
// A request that carries credentials in its body (sign-in, password changes) is never sent to
// another origin: with `sameOriginOnly` such a redirect fails instead.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/business/engine/korvix_engine.h"
#include "app/business/physical_http/http_types.h"

namespace korvix::business {

inline constexpr int kMaxHttpExchanges = 6;
// A physical exchange may answer this long after the budget it was given: the plug-in rounds a
// budget below one second up to one second.
inline constexpr std::chrono::milliseconds kPhysicalHopGrace{1000};

// One exchange: headers, method, milliseconds left, URL, body.
using HttpHop = std::function<async::Task<PhysicalHttpResult>(
    HttpHeaders, std::string, int64_t, std::string, std::optional<std::string>)>;

// Walks the redirects of one request, each exchange through `hop`. A bypass answer of the first
// exchange is returned; of a later one it fails. Fails with StateError "physical HTTP timed
// out", "physical network lost during redirect", "too many redirects", "unsafe redirect",
// "invalid redirect" (a location that is no URL), "cross-origin redirect refused" (with
// `sameOriginOnly`), ArgumentError "invalid URL", and the hop's own errors. No URL or header
// value ever appears in an error.
async::Task<PhysicalHttpResult> followHttpRedirects(HttpHop hop, HttpHeaders headers,
                                                    std::string method, int64_t budgetMs,
                                                    std::string url,
                                                    std::optional<std::string> body,
                                                    bool sameOriginOnly = false);

// KorvixEngine::directNetworkHttp: the request over the plug-in's physical network. Each
// exchange is bounded by what is left of the budget (plus kPhysicalHopGrace), so a call always
// ends even when the plug-in never answers.
async::Task<PhysicalHttpResult> directNetworkHttp(KorvixEngine engine, HttpHeaders headers,
                                                  std::string method, int64_t budgetMs,
                                                  std::string url,
                                                  std::optional<std::string> body = std::nullopt,
                                                  bool sameOriginOnly = false);

// The same request over one of the app's own clients (the bypass path). Its body is decoded
// from its content encoding with the same 2 MiB cap as the physical path; the whole walk is
// aborted when the budget is spent (TimeoutError "request timed out"). The caller closes the
// client by dropping its last reference; an exchange still running is aborted then.
async::Task<PhysicalHttpResult> processHttpRedirects(std::shared_ptr<ProcessHttpClient> client,
                                                     HttpHeaders headers, std::string method,
                                                     int64_t budgetMs, std::string url,
                                                     std::optional<std::string> body,
                                                     bool sameOriginOnly = false);

// Removes "content-encoding" from `headers` and decodes `body` accordingly (identity, gzip,
// deflate), capped at kMaxDecodedBodyBytes; sets "content-length" to the decoded size and
// removes "transfer-encoding". Fails with PlatformException "physical_http" / "response too
// large" or "unsupported encoding", or FormatException for a corrupt stream.
std::vector<uint8_t> decodeContentEncoding(HttpHeaders& headers, std::vector<uint8_t> body);

}  // namespace korvix::business
