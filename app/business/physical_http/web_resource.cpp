/*
 * Decides for each web view request whether to answer it from the physical network, refuse it or
 * leave it to the view. WebSockets and methods other than GET first probe for a tunnel, while a
 * GET is sent at once and its own answer carries the bypass verdict. Both kinds of call wait for
 * the network's settling gate.
 */
#include "app/business/physical_http/web_resource.h"

#include "app/async/combinators.h"
#include "app/business/physical_http/direct_network_http.h"
#include "app/business/physical_http/http_url.h"
#include "support/text/text.h"

namespace korvix::business {

using async::Task;

namespace {

Task<PhysicalHttpResult> tunnelProbe(KorvixEngine engine) {
  return directNetworkHttp(engine, {}, "HEAD", kTunnelTestBudgetMs, "https://127.0.0.1/");
}

Task<PhysicalHttpResult> webGet(KorvixEngine engine, HttpHeaders headers, std::string url) {
  return directNetworkHttp(engine, std::move(headers), "GET", kWebRequestBudgetMs, std::move(url));
}

// For methods other than GET and POST while a tunnel is active; the page receives an ordinary HTTP
// refusal instead of an error.
WebResourceResponse methodNotAllowed() {
  WebResourceResponse r;
  r.statusCode = 405;
  r.reasonPhrase = "Method Not Allowed";
  r.contentType = "text/plain";
  r.contentEncoding = "utf-8";
  r.headers["content-type"] = "text/plain";
  return r;
}

}  // namespace

Task<bool> isNativeTunnelActive(PhysicalNetwork network) {
  KorvixEngine engine = network.engine;
  auto action = [engine]() { return tunnelProbe(engine); };
  Task<std::optional<PhysicalHttpResult>> gated = network.settle.runAfterSettled(action);
  // A probe that fails counts as a tunnel that is up.
  const async::Outcome<std::optional<PhysicalHttpResult>> answer =
      co_await async::outcomeOf(std::move(gated));
  // Only a completed probe that says bypass gives false. A failure, a gate that ended without
  // running the probe and an answer with bypass false all give true.
  co_return !answer || !answer.value() || !answer.value()->bypass;
}

Task<std::optional<WebResourceResponse>> physicalWebResourceResponse(PhysicalNetwork network,
                                                                     WebResourceRequest request) {
  std::optional<UrlReference> url = parseUrlReference(request.url);
  // An address that does not parse or has no scheme gets an empty one and is left to the web view
  // below.
  const std::string scheme = url && url->scheme ? *url->scheme : "";
  if (scheme == "ws" || scheme == "wss") {
    Task<bool> test = isNativeTunnelActive(network);
    const bool active = co_await test;
    if (active) throw UnsupportedOperationError("WebSocket blocked while VPN active");
    co_return std::nullopt;
  }
  if (scheme != "http" && scheme != "https") co_return std::nullopt;

  // Upper-casing makes "post" and "POST" take the same branch.
  const std::string method = text::AsciiToUpper(request.method.value_or("GET"));
  if (method != "GET") {
    Task<bool> test = isNativeTunnelActive(network);
    const bool active = co_await test;
    if (!active) co_return std::nullopt;
    if (method == "POST") throw UnsupportedOperationError("WebView request body unavailable");
    co_return methodNotAllowed();
  }

  HttpHeaders headers;
  for (const auto& [name, value] : request.headers) {
    if (!name.empty() && !value.empty()) headers[name] = value;
  }
  KorvixEngine engine = network.engine;
  // The action may run after a wait, so it holds its own copies of the engine, headers and
  // address.
  auto action = [engine, headers, target = request.url]() {
    return webGet(engine, headers, target);
  };
  Task<std::optional<PhysicalHttpResult>> gated = network.settle.runAfterSettled(action);
  // Unlike in the probe, a failed request is passed on to the caller here.
  std::optional<PhysicalHttpResult> answer = co_await gated;
  // Returning none would tell the web view to load the page itself, perhaps through the tunnel, so
  // a cancelled wait must be an error.
  if (!answer) throw async::StateError("windows_post_stop_settle_cancelled");
  if (answer->bypass) co_return std::nullopt;

  WebResourceResponse response;
  response.statusCode = answer->statusCode;
  // The web view's interception interface takes one phrase whatever the status.
  response.reasonPhrase = "OK";
  // A missing type and an empty one are treated alike.
  response.contentType = answer->contentType && !answer->contentType->empty()
                             ? *answer->contentType
                             : std::string("application/octet-stream");
  response.contentEncoding = "utf-8";
  response.headers = std::move(answer->headers);
  // Set after the headers are moved in, so that the header and contentType always agree, the
  // fallback included.
  response.headers["content-type"] = response.contentType;
  response.data = std::move(answer->bodyBytes);
  co_return response;
}

}  // namespace korvix::business
