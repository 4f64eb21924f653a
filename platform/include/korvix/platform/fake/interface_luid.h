// Interface ids of the fakes of Windows tables, made as Windows makes an interface LUID.
#pragma once

#include <cstdint>

#include "korvix/platform/route_table.h"

namespace korvix::platform::fake {

// NET_LUID: the interface type in bits 48 to 63 and a number per type in bits 24 to 47, which is
// not the interface index: code that takes one for the other finds nothing.
inline InterfaceId LuidOf(uint32_t index, uint32_t if_type) {
  return (static_cast<uint64_t>(if_type) << 48) | (static_cast<uint64_t>(index + 0x100) << 24);
}

}  // namespace korvix::platform::fake
