// The API client's request sender, as the composition root names it (made in the physical-network
// layer, where the tests of the layers above it reach it too).
#pragma once

#include "app/business/physical_http/api_request_sender.h"

namespace korvix::providers {

using business::apiRequestSender;
using business::physicalApiSender;

}  // namespace korvix::providers
