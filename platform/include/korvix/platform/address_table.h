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
  InterfaceId interface_id = 0;
};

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
