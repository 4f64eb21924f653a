// Routes and interfaces through IP Helper.
#include "korvix/platform/route_table.h"

#include <map>
#include <optional>
#include <vector>

#include "iphlp.h"

namespace korvix::platform {
namespace {

using namespace win32;

// The names of the tunnel types (IANA tunnelType numbering) that a tunnel interface reports.
std::string TunnelKind(const MIB_IF_ROW2& row) {
  // Empty both for a row that is not a tunnel and for a tunnel row of type 0; "other" stands for a
  // tunnel type without a case here.
  if (row.Type != IF_TYPE_TUNNEL) return {};
  switch (static_cast<int>(row.TunnelType)) {
    case 0:
      return {};
    case 2:
      return "direct";
    case 11:
      return "6to4";
    case 13:
      return "isatap";
    case 14:
      return "teredo";
    case 15:
      return "iphttps";
    default:
      return "other";
  }
}

// The IP side of each interface as the adapter list (GetAdaptersAddresses) shows it: which
// families are enabled and their interface metrics. Interfaces that list leaves out (filter
// modules, WAN miniports and other hidden rows of the interface table) are absent.
struct IpSide {
  // Unset means that the family is not enabled on the interface, which is not the same as a metric
  // of 0.
  std::optional<uint32_t> metric_v4;
  std::optional<uint32_t> metric_v6;
};
using IpSides = std::map<uint64_t, IpSide>;

// No value means that the list could not be read, while an empty map means that it was read and
// has no entries. ToAdapter treats them differently: without a value it asks for each interface's
// metrics itself, with an empty map it leaves them unset.
std::optional<IpSides> ListIpSides() {
  std::vector<unsigned char> buf;
  const ULONG rc = ReadAdapterAddresses(
      GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, buf);
  if (rc != NO_ERROR && rc != ERROR_NO_DATA) return std::nullopt;
  IpSides out;
  if (rc == ERROR_NO_DATA) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    IpSide& side = out[a->Luid.Value];
    // Each family has its own index, which is 0 where that family is not enabled. An interface
    // with IfIndex 0 and Ipv6IfIndex 12 gets metric_v6 only.
    if (a->IfIndex != 0) side.metric_v4 = a->Ipv4Metric;
    if (a->Ipv6IfIndex != 0) side.metric_v6 = a->Ipv6Metric;
  }
  return out;
}

// `sides` absent: the adapter list could not be read, and each interface's IP entries decide.
Adapter ToAdapter(const MIB_IF_ROW2& row, const std::optional<IpSides>& sides) {
  Adapter a;
  a.id = row.InterfaceLuid.Value;
  a.index = row.InterfaceIndex;
  a.name = Narrow(row.Alias);
  a.description = Narrow(row.Description);
  a.if_type = row.Type;
  a.up = row.OperStatus == IfOperStatusUp;
  a.kind = TunnelKind(row);
  // Once the list has been read it has the last word: an interface missing from it keeps both
  // metrics unset, and the per-interface query below is not tried.
  if (sides) {
    if (auto it = sides->find(a.id); it != sides->end()) {
      a.metric_v4 = it->second.metric_v4;
      a.metric_v6 = it->second.metric_v6;
    }
    return a;
  }
  // One query per family. A family that the interface does not have makes the call fail, and its
  // metric stays unset.
  const IpHelper& h = Iphlp();
  if (h.GetIpInterfaceEntry) {
    for (AddressFamily f : {AddressFamily::kIPv4, AddressFamily::kIPv6}) {
      MIB_IPINTERFACE_ROW ip{};
      ip.Family = AfOf(f);
      ip.InterfaceLuid = row.InterfaceLuid;
      if (h.GetIpInterfaceEntry(&ip) == NO_ERROR) {
        (f == AddressFamily::kIPv4 ? a.metric_v4 : a.metric_v6) = ip.Metric;
      }
    }
  }
  return a;
}

class Win32RouteTable final : public RouteTable {
 public:
  Result<std::vector<Route>> Routes(AddressFamily family) override {
    const IpHelper& h = Iphlp();
    // The table is allocated by the system and has to be given back through FreeMibTable, so both
    // functions are needed before reading.
    if (!h.GetIpForwardTable2 || !h.FreeMibTable) return Missing("GetIpForwardTable2");
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    DWORD rc = h.GetIpForwardTable2(AfOf(family), &table);
    if (rc != NO_ERROR) {
      return Win32Error(std::string("read ") + FamilyName(family) + " routes", rc);
    }
    std::vector<Route> out;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IPFORWARD_ROW2& row = table->Table[i];
      Route r;
      r.destination.address = FromSockaddr(row.DestinationPrefix.Prefix);
      // Both addresses take the family that was asked for, whatever FromSockaddr set. DeleteRoute
      // does the same before it compares, so a route returned here can match its row again.
      r.destination.address.family = family;
      r.destination.length = row.DestinationPrefix.PrefixLength;
      r.next_hop = FromSockaddr(row.NextHop);
      r.next_hop.family = family;
      r.interface_id = row.InterfaceLuid.Value;
      r.interface_index = row.InterfaceIndex;
      r.metric = row.Metric;
      r.protocol = static_cast<uint32_t>(row.Protocol);
      out.push_back(r);
    }
    h.FreeMibTable(table);
    return out;
  }

  Error DeleteRoute(const Route& route) override {
    const IpHelper& h = Iphlp();
    if (!h.GetIpForwardTable2 || !h.DeleteIpForwardEntry2) return Missing("DeleteIpForwardEntry2");
    // Delete the system's own row, so that every key field matches.
    AddressFamily family = route.destination.address.family;
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    DWORD rc = h.GetIpForwardTable2(AfOf(family), &table);
    if (rc != NO_ERROR) return Win32Error("delete route " + route.destination.ToString(), rc);
    // Stays in place when no row matches, so deleting a route that is already gone is reported as
    // an error.
    DWORD result = ERROR_NOT_FOUND;
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IPFORWARD_ROW2& row = table->Table[i];
      IpAddress dest = FromSockaddr(row.DestinationPrefix.Prefix);
      dest.family = family;
      IpAddress hop = FromSockaddr(row.NextHop);
      hop.family = family;
      if (row.InterfaceLuid.Value == route.interface_id && dest == route.destination.address &&
          row.DestinationPrefix.PrefixLength == route.destination.length && hop == route.next_hop) {
        // The row lies inside the table, so the table can be freed only after this call. The loop
        // then ends, and one call deletes at most one route.
        result = h.DeleteIpForwardEntry2(&row);
        break;
      }
    }
    h.FreeMibTable(table);
    if (result != NO_ERROR)
      return Win32Error("delete route " + route.destination.ToString(), result);
    return {};
  }

  Result<std::vector<Adapter>> Adapters() override {
    const IpHelper& h = Iphlp();
    if (!h.GetIfTable2 || !h.FreeMibTable) return Missing("GetIfTable2");
    PMIB_IF_TABLE2 table = nullptr;
    DWORD rc = h.GetIfTable2(&table);
    if (rc != NO_ERROR) return Win32Error("list interfaces", rc);
    // Read once before the loop, so that the adapters of one answer are all judged by the same
    // list.
    const std::optional<IpSides> sides = ListIpSides();
    std::vector<Adapter> out;
    for (ULONG i = 0; i < table->NumEntries; ++i) out.push_back(ToAdapter(table->Table[i], sides));
    h.FreeMibTable(table);
    return out;
  }

  Result<Adapter> AdapterById(InterfaceId id) override {
    const IpHelper& h = Iphlp();
    if (!h.GetIfEntry2) return Missing("GetIfEntry2");
    MIB_IF_ROW2 row{};
    // The LUID selects the interface; the index can stay zero because it is used only when no LUID
    // is given.
    row.InterfaceLuid.Value = id;
    DWORD rc = h.GetIfEntry2(&row);
    if (rc != NO_ERROR) return Win32Error("read interface", rc);
    // The adapter list is read again for each lookup, so the metrics follow the same rule as in
    // Adapters.
    return ToAdapter(row, ListIpSides());
  }
};

}  // namespace

RouteTable& SystemRouteTable() {
  static Win32RouteTable* table = new Win32RouteTable();  // never destroyed
  return *table;
}

}  // namespace korvix::platform
