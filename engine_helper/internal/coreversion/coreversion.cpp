#include "engine_helper/internal/coreversion/coreversion.h"

namespace korvix::coreversion {

std::string Marketing() {
  return std::to_string(KORVIX_CORE_VERSION_MAJOR) + "." +
         std::to_string(KORVIX_CORE_VERSION_MINOR) + "." +
         std::to_string(KORVIX_CORE_VERSION_PATCH);
}

std::string Module() { return KORVIX_CORE_MODULE_VERSION; }

}  // namespace korvix::coreversion
