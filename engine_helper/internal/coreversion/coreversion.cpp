#include "engine_helper/internal/coreversion/coreversion.h"

#include <string_view>

namespace korvix::coreversion {

// The build setting is the core module's version text: "v" and the three numbers.
std::string Marketing() {
  std::string_view module = KORVIX_CORE_MODULE_VERSION;
  if (!module.empty() && module.front() == 'v') module.remove_prefix(1);
  return std::string(module);
}

std::string Module() { return KORVIX_CORE_MODULE_VERSION; }

}  // namespace korvix::coreversion
