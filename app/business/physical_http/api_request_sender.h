// The API client's request sender over the physical-network sender: each API request becomes
// one outside HTTP request, and the transport that carried it is written to the label.
#pragma once

#include <chrono>
#include <memory>

#include "app/business/api/api_types.h"
#include "app/business/physical_http/direct_network_sender.h"

namespace korvix::business {

RequestSender apiRequestSender(HttpSender sender, std::chrono::milliseconds timeout);

// directNetworkSender over `network`, labelling each request's transport.
RequestSender physicalApiSender(PhysicalNetwork network, std::shared_ptr<ApiTransportLabel> label);

}  // namespace korvix::business
