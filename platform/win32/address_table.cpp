// Unicast addresses through IP Helper.
#include "korvix/platform/address_table.h"

#include "iphlp.h"

namespace korvix::platform {
namespace {

using namespace win32;

class Win32AddressTable final : public AddressTable {
 public:
  Result<std::vector<UnicastAddress>> Addresses(AddressFamily family) override {
    const IpHelper& h = Iphlp();
    // The table is allocated by the system and only FreeMibTable can release it, so it is not
    // requested unless both functions were found.
    if (!h.GetUnicastIpAddressTable || !h.FreeMibTable) return Missing("GetUnicastIpAddressTable");
    PMIB_UNICASTIPADDRESS_TABLE table = nullptr;
    DWORD rc = h.GetUnicastIpAddressTable(AfOf(family), &table);
    if (rc != NO_ERROR) {
      return Win32Error(std::string("read ") + FamilyName(family) + " addresses", rc);
    }
    std::vector<UnicastAddress> out;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_UNICASTIPADDRESS_ROW& row = table->Table[i];
      UnicastAddress a;
      a.address = FromSockaddr(row.Address);
      // The query returns rows of the requested family only, so that family is recorded as it was
      // asked for.
      a.address.family = family;
      a.prefix_length = row.OnLinkPrefixLength;
      // The interface's LUID serves as its id. DeleteAddress puts the same value back into a row,
      // so it must be passed on unchanged.
      a.interface_id = row.InterfaceLuid.Value;
      out.push_back(a);
    }
    // The rows have been copied into out by now; nothing may point into the table after this.
    h.FreeMibTable(table);
    return out;
  }

  Error DeleteAddress(const UnicastAddress& address) override {
    const IpHelper& h = Iphlp();
    if (!h.DeleteUnicastIpAddressEntry) return Missing("DeleteUnicastIpAddressEntry");
    // The system finds the entry by address and interface LUID, so the rest of the row stays zero
    // and the prefix length plays no part.
    MIB_UNICASTIPADDRESS_ROW row{};
    row.InterfaceLuid.Value = address.interface_id;
    if (address.address.family == AddressFamily::kIPv6) {
      row.Address.si_family = AF_INET6;
      std::memcpy(&row.Address.Ipv6.sin6_addr, address.address.bytes.data(), 16);
    } else {
      row.Address.si_family = AF_INET;
      std::memcpy(&row.Address.Ipv4.sin_addr, address.address.bytes.data(), 4);
    }
    DWORD rc = h.DeleteUnicastIpAddressEntry(&row);
    if (rc != NO_ERROR) return Win32Error("delete address " + address.address.ToString(), rc);
    return {};
  }
};

}  // namespace

AddressTable& SystemAddressTable() {
  static Win32AddressTable* table = new Win32AddressTable();  // never destroyed
  return *table;
}

}  // namespace korvix::platform
