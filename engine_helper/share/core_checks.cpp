#include "engine_helper/share/core_checks.h"

#include "engine_helper/share/projection.h"

namespace korvix::share {

bool CoreChecks::TransportNameValid(std::string_view name) const {
  return KnownTransportName(name);
}

bool KnownTransportName(std::string_view name) {
  // The names the core builds are exactly those the projection can carry; an empty name is
  // not a transport name.
  return !name.empty() && canonicalShareNetwork(name).has_value();
}

}  // namespace korvix::share
