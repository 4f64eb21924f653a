// The shared conveniences of the network facilities, built on each backend's own calls.
#include "korvix/platform/address_table.h"
#include "korvix/platform/route_table.h"

namespace korvix::platform {

// Reads the whole table of the family and keeps the routes of prefix length 0 that are not marked
// system_made. A failed read is passed on, while no match gives an empty list and no error.
Result<std::vector<Route>> RouteTable::DefaultRoutes(AddressFamily family) {
  auto all = Routes(family);
  if (!all.ok()) return all.error();
  std::vector<Route> out;
  for (const Route& r : *all) {
    if (r.destination.length == 0 && !r.system_made) out.push_back(r);
  }
  return out;
}

// Filters a fresh read of the table on every call, so an unknown id gives an empty list and not an
// error.
Result<std::vector<Route>> RouteTable::RoutesOf(AddressFamily family, InterfaceId id) {
  auto all = Routes(family);
  if (!all.ok()) return all.error();
  std::vector<Route> out;
  for (const Route& r : *all) {
    if (r.interface_id == id) out.push_back(r);
  }
  return out;
}

// Works as RoutesOf does, on the address table: a failed read is returned, and no match is an
// empty list.
Result<std::vector<UnicastAddress>> AddressTable::AddressesOf(AddressFamily family,
                                                              InterfaceId id) {
  auto all = Addresses(family);
  if (!all.ok()) return all.error();
  std::vector<UnicastAddress> out;
  for (const UnicastAddress& a : *all) {
    if (a.interface_id == id) out.push_back(a);
  }
  return out;
}

}  // namespace korvix::platform
