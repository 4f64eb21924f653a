/*
 * Each API request is translated into an outside HTTP request, awaited, and its answer translated
 * back. physicalApiSender builds the network sender and hands it to apiRequestSender, whose
 * returned function runs sendOne once per request.
 */
#include "app/root/providers/api_sender.h"

namespace korvix::providers {

namespace {

// The parameters are taken by value because the coroutine frame must own them while the network
// call is pending.
async::Task<app::ApiHttpResponse> sendOne(business::HttpSender sender,
                                          std::chrono::milliseconds timeout,
                                          app::ApiHttpRequest request) {
  business::HttpRequest out;
  out.method = request.method;
  out.url = request.uri;
  // Assignment by name means a repeated header name keeps its last value; the answer's headers
  // below are appended instead.
  for (auto& [name, value] : request.headers) out.headers[name] = value;
  if (request.body) {
    out.body = app::encodeRequestBody(*request.body);
  }
  out.timeout = timeout;
  async::Task<business::HttpResponse> sending = sender(std::move(out));
  business::HttpResponse in = co_await sending;
  app::ApiHttpResponse response;
  response.statusCode = static_cast<int>(in.statusCode);
  for (auto& [name, value] : in.headers) response.headers.emplace_back(name, value);
  response.body.assign(in.bodyBytes.begin(), in.bodyBytes.end());
  co_return response;
}

}  // namespace

app::RequestSender apiRequestSender(business::HttpSender sender,
                                    std::chrono::milliseconds timeout) {
  // The sender is captured once and copied into every call, so one returned function can serve
  // many requests.
  return [sender = std::move(sender), timeout](app::ApiHttpRequest request) {
    return sendOne(sender, timeout, std::move(request));
  };
}

app::RequestSender physicalApiSender(business::PhysicalNetwork network,
                                     std::shared_ptr<app::ApiTransportLabel> label) {
  // The label is captured as a shared pointer, so it lives as long as the sender; a null label
  // just leaves the transport unrecorded.
  business::HttpSender http =
      business::directNetworkSender(std::move(network), [label](const std::string& transport) {
        if (label) label->set(transport);
      });
  return apiRequestSender(std::move(http), std::chrono::duration_cast<std::chrono::milliseconds>(
                                               app::KorvixHttpClient::kRequestTimeout));
}

}  // namespace korvix::providers
