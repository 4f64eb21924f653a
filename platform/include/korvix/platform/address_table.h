// The unicast addresses of the system's interfaces.
#pragma once

#include <cstdint>
#include <vector>

#include "korvix/platform/ip_address.h"
#include "korvix/platform/route_table.h"
#include "support/error/error.h"

namespace korvix::platform {

struct UnicastAddress {
  IpAddress address;
  uint8_t prefix_length = 0;
  InterfaceId interface_id = 0;  // the interface's id as Adapter::id has it (Windows: the LUID)
};

// True when the address lies on the adapter. Addresses carry the interface's id, not its index:
// on Windows the two differ, so an index must never be compared with an address's interface.
inline bool IsAddressOf(const UnicastAddress& address, const Adapter& adapter) {
  return address.interface_id == adapter.id;
}

class AddressTable {
 public:
  virtual ~AddressTable() = default;
  // Every unicast address of one family, on every interface.
  virtual Result<std::vector<UnicastAddress>> Addresses(AddressFamily family) = 0;
  // Deletes one address as Addresses returned it.
  virtual Error DeleteAddress(const UnicastAddress& address) = 0;

  // The addresses of one family on one interface.
  Result<std::vector<UnicastAddress>> AddressesOf(AddressFamily family, InterfaceId id);
};

AddressTable& SystemAddressTable();

}  // namespace korvix::platform
