// The request sender of the API client: every request goes through the plug-in's physical
// network, after the post-stop settle; when the plug-in says that no tunnel can be up it goes
// through the app's own HTTP client instead, under the same redirect, header and size rules.
#pragma once

#include <functional>
#include <string>

#include "app/business/engine/korvix_engine.h"
#include "app/business/physical_http/http_types.h"
#include "app/business/physical_http/post_stop_settle.h"

namespace korvix::business {

// What the physical-network requests of the app need, made once by the composition root.
struct PhysicalNetwork {
  WindowsPostStopSettle settle;
  KorvixEngine engine;
  ProcessHttpClientFactory processClients;
};

// Receives the transport of each request: "physical" or "process".
using TransportSink = std::function<void(const std::string&)>;

// The sender. Each request: waits for the settle (none: StateError
// "windows_post_stop_settle_cancelled"), then one physical request within `request.timeout`;
// on bypass the app's own client with what is left of that budget (methods other than GET and
// POST fail with ApiException "bad_method" / "unsupported HTTP method").
//
// A physical answer reaches the caller with its status, its body and a single "content-type"
// header (JSON in UTF-8 when the plug-in named none, "; charset=utf-8" added when it names no
// charset); a bypass answer with the client's headers. Every send ends: the physical exchanges
// and the bypass client are bounded by the budget, so anything the caller holds for the send
// (a credential lease) is released at the latest when the budget is spent.
HttpSender directNetworkSender(PhysicalNetwork network, TransportSink transport);

// The bypass path alone.
async::Task<HttpResponse> processHttp(ProcessHttpClientFactory clients, HttpRequest request);

// The content type the API client sees for a physical answer.
std::string apiContentType(const std::optional<std::string>& contentType);

}  // namespace korvix::business
