/*
 * Adapts a general HTTP sender to the API layer's request and response types: it copies each
 * request across, awaits the answer and copies that back. The second factory supplies a direct
 * network sender and passes the name of the transport in use to an optional label.
 */
#include "app/business/physical_http/api_request_sender.h"

#include "app/business/api/korvix_http_client.h"

namespace korvix::business {

namespace {

// Parameters are taken by value because the coroutine can suspend and outlive its caller's
// arguments.
async::Task<ApiHttpResponse> sendOne(HttpSender sender, std::chrono::milliseconds timeout,
                                     ApiHttpRequest request) {
  business::HttpRequest out;
  out.method = request.method;
  out.url = request.uri;
  for (auto& [name, value] : request.headers) out.headers[name] = value;
  if (request.body) {
    out.body = encodeRequestBody(*request.body);
  }
  out.timeout = timeout;
  out.sameOriginOnly = request.sameOriginOnly;
  async::Task<business::HttpResponse> sending = sender(std::move(out));
  business::HttpResponse in = co_await sending;
  ApiHttpResponse response;
  response.statusCode = static_cast<int>(in.statusCode);
  for (auto& [name, value] : in.headers) response.headers.emplace_back(name, value);
  response.body.assign(in.bodyBytes.begin(), in.bodyBytes.end());
  co_return response;
}

}  // namespace

RequestSender apiRequestSender(HttpSender sender, std::chrono::milliseconds timeout) {
  return [sender = std::move(sender), timeout](ApiHttpRequest request) {
    // The sender is copied, not moved, so the closure can serve further requests.
    return sendOne(sender, timeout, std::move(request));
  };
}

RequestSender physicalApiSender(PhysicalNetwork network, std::shared_ptr<ApiTransportLabel> label) {
  business::HttpSender http =
      business::directNetworkSender(std::move(network), [label](const std::string& transport) {
        // The label may be null, in which case the transport name is dropped; the capture shares
        // ownership of it.
        if (label) label->set(transport);
      });
  return apiRequestSender(std::move(http), std::chrono::duration_cast<std::chrono::milliseconds>(
                                               KorvixHttpClient::kRequestTimeout));
}

}  // namespace korvix::business
