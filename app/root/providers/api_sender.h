// The API client's request sender over the physical-network sender: each API request becomes
// one outside HTTP request, and the transport that carried it is written to the label.
#pragma once

#include <memory>

#include "app/business/api/api_types.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/physical_http/direct_network_sender.h"

namespace korvix::providers {

app::RequestSender apiRequestSender(business::HttpSender sender, std::chrono::milliseconds timeout);

// directNetworkSender over `network`, labelling each request's transport.
app::RequestSender physicalApiSender(business::PhysicalNetwork network,
                                     std::shared_ptr<app::ApiTransportLabel> label);

}  // namespace korvix::providers
