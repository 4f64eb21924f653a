/*
 * Asks SystemPhysicalRoutes for the best route to a destination and returns just its interface
 * index, or the lookup's error unchanged.
 */
#include "korvix/platform/best_route.h"

#include "korvix/platform/physical_route.h"

namespace korvix::platform {

Result<uint32_t> BestRouteInterface(const IpAddress& destination) {
  Result<RouteChoice> choice = SystemPhysicalRoutes().BestRoute(destination, 0);
  if (!choice.ok()) return choice.error();
  return choice->interface_index;
}

}  // namespace korvix::platform
