// Kept apart so that programs using only the selection logic need no system route table.
#include "engine_helper/shell/outbound_iface.h"

namespace korvix::helper_shell {

Result<std::string> PickWindowsOutboundInterface() {
  return PickWindowsOutboundInterface(platform::SystemRouteTable());
}

}  // namespace korvix::helper_shell
