// Route lookups and host-route writes of the physical network stack through IP Helper. The
// route functions are resolved at run time so that the program still loads where they are
// missing (older systems, Wine); a missing function is a failure of the call.
#include "korvix/platform/physical_route.h"

#include <cstring>
#include <optional>
#include <string>

#include "iphlp.h"

namespace korvix::platform {
namespace {

using win32::FromSockaddr;
using win32::Win32Error;

struct RouteFunctions {
  decltype(&::GetBestRoute2) GetBestRoute2 = nullptr;
  decltype(&::InitializeIpForwardEntry) InitializeIpForwardEntry = nullptr;
  decltype(&::CreateIpForwardEntry2) CreateIpForwardEntry2 = nullptr;
  decltype(&::DeleteIpForwardEntry2) DeleteIpForwardEntry2 = nullptr;
};

const RouteFunctions& Functions() {
  static const RouteFunctions* fns = [] {
    auto* f = new RouteFunctions();
    HMODULE m = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return f;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
          reinterpret_cast<void*>(::GetProcAddress(m, name)));
    };
    get(f->GetBestRoute2, "GetBestRoute2");
    get(f->InitializeIpForwardEntry, "InitializeIpForwardEntry");
    get(f->CreateIpForwardEntry2, "CreateIpForwardEntry2");
    get(f->DeleteIpForwardEntry2, "DeleteIpForwardEntry2");
    return f;
  }();
  return *fns;
}

SOCKADDR_INET ToSockaddrInet(const IpAddress& ip) {
  SOCKADDR_INET sa;
  std::memset(&sa, 0, sizeof sa);
  if (ip.family == AddressFamily::kIPv4) {
    sa.Ipv4.sin_family = AF_INET;
    std::memcpy(&sa.Ipv4.sin_addr, ip.bytes.data(), 4);
  } else {
    sa.Ipv6.sin6_family = AF_INET6;
    std::memcpy(&sa.Ipv6.sin6_addr, ip.bytes.data(), 16);
  }
  return sa;
}

IpAddress AddressOf(const SOCKADDR_INET& sa, AddressFamily family) {
  IpAddress ip = FromSockaddr(sa);
  ip.family = family;
  return ip;
}

bool Matches(const IpAddress& destination, const MIB_IPFORWARD_ROW2& row) {
  IpPrefix prefix{AddressOf(row.DestinationPrefix.Prefix, destination.family),
                  row.DestinationPrefix.PrefixLength};
  if (prefix.length > destination.size() * 8) return false;
  return IpPrefix{destination, prefix.length}.Masked().address == prefix.Masked().address;
}

Error NoRoute(const std::string& context) {
  return Error::WithCause(context, Error::New("no route", ErrorKind::kNotFound));
}

// The choice GetBestRoute2 makes, taken from the forward table where that function is missing
// or only a stub (Wine's answers ERROR_NOT_SUPPORTED): the longest matching prefix through the
// interface (any interface for 0), then the lowest route metric; the source is the interface's
// first unicast address of the family.
Result<RouteChoice> BestRouteFromTable(const IpAddress& destination, uint32_t if_index) {
  const win32::IpHelper& h = win32::Iphlp();
  if (!h.GetIpForwardTable2 || !h.GetUnicastIpAddressTable || !h.FreeMibTable)
    return win32::Missing("GetIpForwardTable2");
  const USHORT af = win32::AfOf(destination.family);
  PMIB_IPFORWARD_TABLE2 table = nullptr;
  DWORD rc = h.GetIpForwardTable2(af, &table);
  if (rc != NO_ERROR) return Win32Error("best route", rc);
  std::optional<MIB_IPFORWARD_ROW2> best;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    if (if_index != 0 && row.InterfaceIndex != if_index) continue;
    if (!Matches(destination, row)) continue;
    if (!best || row.DestinationPrefix.PrefixLength > best->DestinationPrefix.PrefixLength ||
        (row.DestinationPrefix.PrefixLength == best->DestinationPrefix.PrefixLength &&
         row.Metric < best->Metric))
      best = row;
  }
  h.FreeMibTable(table);
  if (!best) return NoRoute("best route");
  RouteChoice out;
  out.destination.address = AddressOf(best->DestinationPrefix.Prefix, destination.family);
  out.destination.length = best->DestinationPrefix.PrefixLength;
  out.next_hop = AddressOf(best->NextHop, destination.family);
  out.interface_index = best->InterfaceIndex;
  out.interface_id = best->InterfaceLuid.Value;
  out.metric = best->Metric;
  out.source.family = destination.family;
  PMIB_UNICASTIPADDRESS_TABLE addresses = nullptr;
  rc = h.GetUnicastIpAddressTable(af, &addresses);
  if (rc != NO_ERROR) return Win32Error("best route source", rc);
  for (ULONG i = 0; i < addresses->NumEntries; ++i) {
    if (addresses->Table[i].InterfaceLuid.Value != best->InterfaceLuid.Value) continue;
    out.source = AddressOf(addresses->Table[i].Address, destination.family);
    break;
  }
  h.FreeMibTable(addresses);
  return out;
}

class WinPhysicalRoutes final : public PhysicalRoutes {
 public:
  Result<RouteChoice> BestRoute(const IpAddress& destination, uint32_t if_index) override {
    const RouteFunctions& f = Functions();
    if (!f.GetBestRoute2) return BestRouteFromTable(destination, if_index);
    const SOCKADDR_INET dest = ToSockaddrInet(destination);
    MIB_IPFORWARD_ROW2 row;
    std::memset(&row, 0, sizeof row);
    SOCKADDR_INET source;
    std::memset(&source, 0, sizeof source);
    const DWORD rc = f.GetBestRoute2(nullptr, if_index, nullptr, &dest, 0, &row, &source);
    if (rc == ERROR_NOT_SUPPORTED || rc == ERROR_CALL_NOT_IMPLEMENTED)
      return BestRouteFromTable(destination, if_index);
    if (rc != NO_ERROR) {
      Error e = Win32Error("best route", rc);
      if (rc == ERROR_NETWORK_UNREACHABLE || rc == ERROR_HOST_UNREACHABLE || rc == ERROR_NOT_FOUND)
        return Error::WithCause(e.message(), Error::New("no route", ErrorKind::kNotFound));
      return e;
    }
    RouteChoice out;
    out.destination.address = AddressOf(row.DestinationPrefix.Prefix, destination.family);
    out.destination.length = row.DestinationPrefix.PrefixLength;
    out.next_hop = AddressOf(row.NextHop, destination.family);
    out.interface_index = row.InterfaceIndex;
    out.interface_id = row.InterfaceLuid.Value;
    out.metric = row.Metric;
    out.source = AddressOf(source, destination.family);
    return out;
  }

  // Every Windows the system runs on has the route-writing functions; Wine has not (it lacks
  // InitializeIpForwardEntry and CreateIpForwardEntry2). There no route can be written, and a
  // socket bound with IP_UNICAST_IF to an adapter with a route to the peer is all there is.
  bool WritesHostRoutes() const override {
    const RouteFunctions& f = Functions();
    return f.InitializeIpForwardEntry && f.CreateIpForwardEntry2 && f.DeleteIpForwardEntry2;
  }

  Error AddHostRoute(const HostRoute& route) override {
    const RouteFunctions& f = Functions();
    if (!f.InitializeIpForwardEntry || !f.CreateIpForwardEntry2)
      return win32::Missing("CreateIpForwardEntry2");
    MIB_IPFORWARD_ROW2 row = Row(route);
    const DWORD rc = f.CreateIpForwardEntry2(&row);
    if (rc != NO_ERROR) return Win32Error("create host route", rc);
    return {};
  }

  Error DeleteHostRoute(const HostRoute& route) override {
    const RouteFunctions& f = Functions();
    if (!f.InitializeIpForwardEntry || !f.DeleteIpForwardEntry2)
      return win32::Missing("DeleteIpForwardEntry2");
    MIB_IPFORWARD_ROW2 row = Row(route);
    const DWORD rc = f.DeleteIpForwardEntry2(&row);
    if (rc != NO_ERROR) return Win32Error("delete host route", rc);
    return {};
  }

 private:
  // The row starts from the system's defaults; only the keys, the metric and the protocol are
  // ours.
  static MIB_IPFORWARD_ROW2 Row(const HostRoute& route) {
    MIB_IPFORWARD_ROW2 row;
    Functions().InitializeIpForwardEntry(&row);
    row.InterfaceLuid.Value = route.interface_id;
    row.InterfaceIndex = route.interface_index;
    row.DestinationPrefix.Prefix = ToSockaddrInet(route.destination);
    row.DestinationPrefix.PrefixLength = static_cast<UINT8>(route.destination.size() * 8);
    row.NextHop = ToSockaddrInet(route.next_hop);
    row.Metric = 1;
    row.Protocol = static_cast<NL_ROUTE_PROTOCOL>(MIB_IPPROTO_NETMGMT);
    return row;
  }
};

}  // namespace

PhysicalRoutes& SystemPhysicalRoutes() {
  static WinPhysicalRoutes* routes = new WinPhysicalRoutes();  // never destroyed
  return *routes;
}

}  // namespace korvix::platform
