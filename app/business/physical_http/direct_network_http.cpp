/*
 * Carries one HTTP request through its redirects and hands back the last answer. One loop makes
 * the exchanges through a hop function and rewrites URL, method, headers and body between them;
 * the two request functions differ in the hop they supply, one calling the engine's platform, the
 * other the app's own client, whose bodies are decoded here. The loop's clock is the current
 * Executor, so one must be current when it starts. On the client path a second deadline encloses
 * the whole walk, and the hop holds the client weakly so that an expired walk does not keep it
 * open.
 */
#include "app/business/physical_http/direct_network_http.h"

#include <chrono>

#include "app/async/combinators.h"
#include "app/async/errors.h"
#include "app/business/engine/body_decoding.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/physical_http/http_url.h"
#include "support/text/text.h"

namespace korvix::business {

using async::Executor;
using async::StateError;
using async::Task;

namespace {

// `lowerName` must already be lower case, since only the header's name is folded. The full scan
// removes two spellings of one name together.
void eraseNoCase(HttpHeaders& headers, const std::string& lowerName) {
  for (auto it = headers.begin(); it != headers.end();) {
    // erase already returns the following entry, so the iterator must not be advanced again.
    it = text::AsciiToLower(it->first) == lowerName ? headers.erase(it) : std::next(it);
  }
}

// Other 3xx answers, 304 for instance, go back to the caller even with a location.
bool isRedirectStatus(int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that say nothing about who the caller is; everything else (tokens, cookies, device
// ids) stays with the origin it was meant for.
bool keptAcrossOrigins(const std::string& name) {
  const std::string n = text::AsciiToLower(name);
  return n == "accept" || n == "accept-language" || n == "accept-encoding" || n == "user-agent";
}

int64_t elapsedMs(Executor& ex, Executor::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(ex.now() - start).count();
}

Task<PhysicalHttpResult> physicalHop(KorvixEngine engine, HttpHeaders headers, std::string method,
                                     int64_t remainingMs, std::string url,
                                     std::optional<std::string> body) {
  Task<PhysicalHttpResult> call = engine.platform()->directNetworkHttp(
      std::move(headers), std::move(method), remainingMs, std::move(url), std::move(body));
  // The timeout becomes a StateError, the same type and text the redirect loop uses when it finds
  // the budget spent.
  bool timedOut = false;
  PhysicalHttpResult result;
  try {
    Task<PhysicalHttpResult> bounded = async::withTimeout(
        call, std::chrono::milliseconds(remainingMs) + kPhysicalHopGrace, "physical HTTP");
    result = co_await bounded;
  } catch (const async::TimeoutError&) {
    timedOut = true;
  }
  if (timedOut) throw StateError("physical HTTP timed out");
  co_return result;
}

Task<PhysicalHttpResult> processHop(std::weak_ptr<ProcessHttpClient> weakClient,
                                    HttpHeaders headers, std::string method, int64_t remainingMs,
                                    std::string url, std::optional<std::string> body) {
  // A walk that outlived its request (its deadline passed) never reaches a closed client.
  std::shared_ptr<ProcessHttpClient> client = weakClient.lock();
  if (!client) throw async::CancelledError("request closed");
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  request.timeout = std::chrono::milliseconds(remainingMs);
  Task<HttpResponse> exchange = client->exchange(std::move(request), kMaxDecodedBodyBytes);
  // The strong reference must go before the wait; held across it, the client would live until the
  // exchange ended, whatever its owner did.
  client.reset();
  HttpResponse response = co_await exchange;
  PhysicalHttpResult result;
  result.statusCode = response.statusCode;
  result.headers = std::move(response.headers);
  // The headers have to be in `result` by now, because decoding rewrites them to match the decoded
  // bytes.
  result.bodyBytes = decodeContentEncoding(result.headers, std::move(response.bodyBytes));
  if (auto it = result.headers.find("content-type"); it != result.headers.end()) {
    if (!it->second.empty()) result.contentType = it->second;
  }
  co_return result;
}

}  // namespace

std::vector<uint8_t> decodeContentEncoding(HttpHeaders& headers, std::vector<uint8_t> body) {
  std::string encoding;
  if (auto it = headers.find("content-encoding"); it != headers.end()) {
    // The value is compared whole, so a list such as "gzip, deflate" ends as "unsupported
    // encoding".
    encoding = text::AsciiToLower(it->second);
    headers.erase(it);
  }
  std::vector<uint8_t> out;
  if (encoding.empty() || encoding == "identity") {
    if (body.size() > kMaxDecodedBodyBytes) {
      throw async::PlatformException("physical_http", "response too large");
    }
    out = std::move(body);
  } else if (encoding == "gzip" || encoding == "deflate") {
    BodyDecodeResult decoded = inflateBody(body, encoding == "gzip", kMaxDecodedBodyBytes);
    if (decoded.status == BodyDecodeStatus::kTooLarge) {
      throw async::PlatformException("physical_http", "response too large");
    }
    if (decoded.status == BodyDecodeStatus::kCorrupt) {
      throw async::FormatException("invalid " + encoding + " body: " + decoded.error);
    }
    out = std::move(decoded.bytes);
  } else {
    throw async::PlatformException("physical_http", "unsupported encoding");
  }
  // Both headers described the bytes as transferred: 300 compressed bytes may decode to 1000, and
  // a reader going by the old length would stop short.
  headers.erase("transfer-encoding");
  headers["content-length"] = std::to_string(out.size());
  return out;
}

// Each exchange gets copies, because a 307 or 308 has to send method and body again. Changes to
// the local headers last: a token dropped on leaving an origin stays dropped even if a later
// redirect returns there.
Task<PhysicalHttpResult> followHttpRedirects(HttpHop hop, HttpHeaders headers, std::string method,
                                             int64_t budgetMs, std::string url,
                                             std::optional<std::string> body, bool sameOriginOnly) {
  Executor& ex = Executor::require();
  const Executor::TimePoint start = ex.now();
  std::optional<UrlReference> current = parseUrlReference(url);
  // This also ensures that `current` has a scheme, which the downgrade check below dereferences.
  if (!current || !httpOrigin(*current)) throw async::ArgumentError("invalid URL");
  current->fragment.reset();  // never sent
  // The POST comparison below is case-sensitive, so "post" has to be folded first.
  method = text::AsciiToUpper(method);
  // A caller's own "br" must not survive in another spelling, since decodeContentEncoding cannot
  // undo it.
  eraseNoCase(headers, "accept-encoding");
  headers["Accept-Encoding"] = "gzip, deflate";

  for (int exchange = 1;; ++exchange) {
    const int64_t remaining = budgetMs - elapsedMs(ex, start);
    // A budget of zero or less fails here before anything is sent.
    if (remaining < 1) throw StateError("physical HTTP timed out");
    Task<PhysicalHttpResult> sent = hop(headers, method, remaining, current->toString(), body);
    PhysicalHttpResult answer = co_await sent;
    if (answer.bypass) {
      if (exchange == 1) co_return answer;
      throw StateError("physical network lost during redirect");
    }
    auto location = answer.headers.find("location");
    if (!isRedirectStatus(answer.statusCode) || location == answer.headers.end()) {
      co_return answer;
    }
    // Checked after the final-answer test, so the sixth exchange may still succeed; it fails only
    // if it redirects again.
    if (exchange == kMaxHttpExchanges) throw StateError("too many redirects");

    std::optional<UrlReference> ref = parseUrlReference(location->second);
    if (!ref) throw StateError("invalid redirect");
    UrlReference next = resolveUrlReference(*current, *ref);
    next.fragment.reset();
    const std::string nextScheme = next.scheme.value_or("");
    if ((nextScheme != "http" && nextScheme != "https") ||
        (*current->scheme == "https" && nextScheme != "https")) {
      throw StateError("unsafe redirect");
    }
    std::optional<UrlOrigin> nextOrigin = httpOrigin(next);
    if (!nextOrigin) throw StateError("invalid redirect");
    // The scheme is part of the origin, so an upgrade from http to https on one host also strips
    // the headers.
    if (*nextOrigin != *httpOrigin(*current)) {
      // Stripping headers would not help: the credentials are in the body.
      if (sameOriginOnly) throw StateError("cross-origin redirect refused");
      for (auto it = headers.begin(); it != headers.end();) {
        it = keptAcrossOrigins(it->first) ? std::next(it) : headers.erase(it);
      }
    }
    const int64_t status = answer.statusCode;
    // A PUT answered with 302 keeps its method and body; a POST does not.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      eraseNoCase(headers, "content-type");
      eraseNoCase(headers, "content-length");
      method = "GET";
      body.reset();
    }
    // Replaced last, since the checks above compare the target with the URL that redirected.
    current = std::move(next);
  }
}

Task<PhysicalHttpResult> directNetworkHttp(KorvixEngine engine, HttpHeaders headers,
                                           std::string method, int64_t budgetMs, std::string url,
                                           std::optional<std::string> body, bool sameOriginOnly) {
  HttpHop hop = [engine](HttpHeaders h, std::string m, int64_t remaining, std::string u,
                         std::optional<std::string> b) {
    return physicalHop(engine, std::move(h), std::move(m), remaining, std::move(u), std::move(b));
  };
  return followHttpRedirects(std::move(hop), std::move(headers), std::move(method), budgetMs,
                             std::move(url), std::move(body), sameOriginOnly);
}

Task<PhysicalHttpResult> processHttpRedirects(std::shared_ptr<ProcessHttpClient> client,
                                              HttpHeaders headers, std::string method,
                                              int64_t budgetMs, std::string url,
                                              std::optional<std::string> body,
                                              bool sameOriginOnly) {
  // This coroutine's parameter keeps the client alive while it waits. A strong reference in the
  // hop would let a walk that outlives the timeout hold the client open.
  std::weak_ptr<ProcessHttpClient> weak = client;
  HttpHop hop = [weak](HttpHeaders h, std::string m, int64_t remaining, std::string u,
                       std::optional<std::string> b) {
    return processHop(weak, std::move(h), std::move(m), remaining, std::move(u), std::move(b));
  };
  Task<PhysicalHttpResult> walk =
      followHttpRedirects(std::move(hop), std::move(headers), std::move(method), budgetMs,
                          std::move(url), std::move(body), sameOriginOnly);
  // A hard stop for the whole walk: whatever the client does, the request ends with its budget.
  bool timedOut = false;
  PhysicalHttpResult result;
  try {
    // No grace is added, unlike on the physical path, and a negative budget is raised to zero.
    Task<PhysicalHttpResult> bounded =
        async::withTimeout(walk, std::chrono::milliseconds(std::max<int64_t>(budgetMs, 0)));
    result = co_await bounded;
  } catch (const async::TimeoutError&) {
    timedOut = true;
  }
  if (timedOut) throw async::TimeoutError("request timed out");
  co_return result;
}

}  // namespace korvix::business
