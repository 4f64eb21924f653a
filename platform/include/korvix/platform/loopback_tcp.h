// Small loopback TCP probes.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvix::platform {

// True when a TCP connection to 127.0.0.1:`port` is accepted within `timeout`. The connection
// is closed at once.
bool LoopbackAccepts(uint16_t port, std::chrono::milliseconds timeout);

}  // namespace korvix::platform
