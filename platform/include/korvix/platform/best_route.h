// The interface through which the system would send to one address, whatever the adapter.
#pragma once

#include <cstdint>

#include "korvix/platform/ip_address.h"
#include "support/error/error.h"

namespace korvix::platform {

// The interface index of the best route to `destination`. Windows: GetBestRoute2, else (where it
// is missing) GetBestInterfaceEx, both resolved at run time. Linux: RTM_GETROUTE.
Result<uint32_t> BestRouteInterface(const IpAddress& destination);

}  // namespace korvix::platform
