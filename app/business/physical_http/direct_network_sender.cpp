/*
 * Sends API requests in layers: directNetworkSender makes the callable, sendOne holds a request
 * behind the settle, and sendSettled does the physical exchange and turns to processHttp when the
 * answer says bypass. The request's timeout spans both attempts, so the time spent on the first is
 * taken off before the second starts. The sink hears "process" before the bypass exchange begins,
 * but "physical" only once that answer has arrived.
 */
#include "app/business/physical_http/direct_network_sender.h"

#include <chrono>

#include "app/async/errors.h"
#include "app/business/errors/errors.h"
#include "app/business/physical_http/direct_network_http.h"
#include "support/text/text.h"

namespace korvix::business {

using async::Executor;
using async::Task;

namespace {

// Blanks inside the text stay; a text of blanks alone gives an empty string, which apiContentType
// treats like a missing type.
std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

Task<HttpResponse> sendSettled(PhysicalNetwork network, HttpRequest request,
                               TransportSink transport) {
  Executor& ex = Executor::require();
  // Read inside the action given to the settle, so time spent waiting for the settle is not
  // charged to the request.
  const Executor::TimePoint start = ex.now();
  Task<PhysicalHttpResult> physical =
      directNetworkHttp(network.engine, request.headers, request.method, request.timeout.count(),
                        request.url, request.body, request.sameOriginOnly);
  PhysicalHttpResult answer = co_await physical;
  if (answer.bypass) {
    if (transport) transport("process");
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(ex.now() - start);
    // With a timeout of 30000 ms and 1200 ms spent on the physical attempt, the bypass gets 28800
    // ms.
    request.timeout -= spent;
    Task<HttpResponse> bypass = processHttp(network.processClients, std::move(request));
    HttpResponse response = co_await bypass;
    co_return response;
  }
  if (transport) transport("physical");
  HttpResponse response;
  response.statusCode = answer.statusCode;
  response.bodyBytes = std::move(answer.bodyBytes);
  response.headers["content-type"] = apiContentType(answer.contentType);
  co_return response;
}

Task<HttpResponse> sendOne(PhysicalNetwork network, HttpRequest request, TransportSink transport) {
  WindowsPostStopSettle settle = network.settle;
  // The captures are copied into sendSettled's by-value parameters, so its coroutine does not
  // depend on how long this lambda lives.
  auto action = [network, request, transport]() {
    return sendSettled(network, request, transport);
  };
  Task<std::optional<HttpResponse>> gated = settle.runAfterSettled(std::move(action));
  std::optional<HttpResponse> response = co_await gated;
  if (!response) throw async::StateError("windows_post_stop_settle_cancelled");
  co_return std::move(*response);
}

}  // namespace

std::string apiContentType(const std::optional<std::string>& contentType) {
  const std::string type = trim(contentType.value_or(""));
  if (type.empty()) return "application/json; charset=utf-8";
  // The search ignores ASCII case: "text/plain; Charset=ascii" comes back as it is, while
  // "text/html" becomes "text/html; charset=utf-8".
  if (text::ContainsFoldAscii(type, "charset=")) return type;
  return type + "; charset=utf-8";
}

Task<HttpResponse> processHttp(ProcessHttpClientFactory clients, HttpRequest request) {
  // The comparison is case-sensitive, so "get" is refused too. It runs before a client is made.
  if (request.method != "GET" && request.method != "POST") {
    throw ApiException("bad_method", "unsupported HTTP method");
  }
  if (request.method == "GET") request.body.reset();
  std::shared_ptr<ProcessHttpClient> client(clients());
  if (!client) throw async::StateError("no HTTP client");
  Task<PhysicalHttpResult> walk = processHttpRedirects(
      client, std::move(request.headers), request.method, request.timeout.count(),
      std::move(request.url), std::move(request.body), request.sameOriginOnly);
  // The walk holds the client until it ends; this was the request's own reference.
  client.reset();
  PhysicalHttpResult answer = co_await walk;
  HttpResponse response;
  response.statusCode = answer.statusCode;
  response.headers = std::move(answer.headers);
  response.bodyBytes = std::move(answer.bodyBytes);
  co_return response;
}

HttpSender directNetworkSender(PhysicalNetwork network, TransportSink transport) {
  // Both captures are copied for each call, not moved, so one sender can serve many requests, even
  // overlapping ones.
  return [network = std::move(network), transport = std::move(transport)](HttpRequest request) {
    return sendOne(network, std::move(request), transport);
  };
}

}  // namespace korvix::business
