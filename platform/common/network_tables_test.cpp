// Reads the running system's tables (nothing is changed): every backend must list what the
// system has, in the portable types.
#include <gtest/gtest.h>

#include "korvix/platform/address_table.h"
#include "korvix/platform/route_table.h"
#include "korvix/platform/tun_driver.h"

namespace korvix::platform {
namespace {

TEST(NetworkTables, ListTheSystemsInterfacesRoutesAndAddresses) {
  auto adapters = SystemRouteTable().Adapters();
  ASSERT_TRUE(adapters.ok()) << adapters.error().message();
  bool loopback = false;
  for (const Adapter& a : *adapters) {
    if (a.if_type == kIfTypeLoopback) loopback = true;
    auto again = SystemRouteTable().AdapterById(a.id);
    ASSERT_TRUE(again.ok()) << a.name << ": " << again.error().message();
    EXPECT_EQ(again->name, a.name);
  }
  EXPECT_TRUE(loopback);
  EXPECT_FALSE(SystemRouteTable().AdapterById(0xfffffffffff0ull).ok());

  for (AddressFamily f : {AddressFamily::kIPv4, AddressFamily::kIPv6}) {
    auto routes = SystemRouteTable().Routes(f);
    if (!routes.ok() && f == AddressFamily::kIPv6) continue;  // IPv6 may be off
    ASSERT_TRUE(routes.ok()) << routes.error().message();
    for (const Route& r : *routes) {
      EXPECT_EQ(r.destination.address.family, f);
      EXPECT_LE(r.destination.length, f == AddressFamily::kIPv4 ? 32 : 128);
    }
    auto defaults = SystemRouteTable().DefaultRoutes(f);
    ASSERT_TRUE(defaults.ok());
    for (const Route& r : *defaults) EXPECT_EQ(r.destination.length, 0);
    auto addresses = SystemAddressTable().Addresses(f);
    ASSERT_TRUE(addresses.ok()) << addresses.error().message();
    for (const UnicastAddress& a : *addresses) EXPECT_EQ(a.address.family, f);
  }
}

TEST(TunDriver, AnAbsentAdapterIsNotFound) {
  auto info = SystemTunDriver().Inspect("Korvix-absent00");
#ifdef _WIN32
  // Wintun is loaded only from the program's own folder, where the test has none.
  if (!info.ok()) {
    EXPECT_NE(info.error().message().find("load wintun.dll"), std::string::npos);
    EXPECT_EQ(SystemTunDriver().Open("Korvix-absent00").error().message(), info.error().message());
    return;
  }
#endif
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_FALSE(*info);
  EXPECT_EQ(SystemTunDriver().Open("Korvix-absent00").error().kind(), ErrorKind::kNotFound);
}

}  // namespace
}  // namespace korvix::platform
