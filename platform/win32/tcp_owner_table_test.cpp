// The IPv6 table's rows as the IP Helper lays them out, read through a real [::1] connection.
#include "korvix/platform/tcp_owner_table.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>

#include "korvix/platform/process_table.h"

namespace korvix::platform {
namespace {

// Builds both ends of the connection in this process, so the expected ports, state and owner are
// all known in advance.
TEST(Win32TcpOwnerTable, Ipv6Rows) {
  WSADATA wsa;
  ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET l = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(l, INVALID_SOCKET);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // With the port left at zero the system picks one, and getsockname writes it back into a for the
  // connect.
  int len = sizeof(a);
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::closesocket(l);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  ASSERT_EQ(::listen(l, 1), 0);
  ASSERT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  SOCKET c = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  // The listen backlog completes the handshake, so this blocking connect returns before accept is
  // called and one thread is enough.
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  sockaddr_in6 mine{};
  len = sizeof(mine);
  ASSERT_EQ(::getsockname(c, reinterpret_cast<sockaddr*>(&mine), &len), 0);
  SOCKET s = ::accept(l, nullptr, nullptr);
  ASSERT_NE(s, INVALID_SOCKET);

  const IpAddress v6_loopback = IpAddress::Parse("::1").value();
  // Winsock gives ports in network order while the table's rows hold host order, hence ntohs.
  const IpEndpoint ours{v6_loopback, ntohs(mine.sin6_port)};
  const IpEndpoint theirs{v6_loopback, ntohs(a.sin6_port)};
  Result<std::vector<TcpOwnerRow>> rows = SystemTcpOwnerTable().Rows();
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  // The connection has two rows, one per end with the addresses swapped; this order picks the
  // client's. All three sockets stay open until the end so the rows remain.
  auto row = std::find_if(rows->begin(), rows->end(), [&](const TcpOwnerRow& r) {
    return r.local == ours && r.remote == theirs;
  });
  ASSERT_NE(row, rows->end());
  EXPECT_EQ(row->state, TcpState::kEstablished);
  if (row->pid != 0) {  // Wine names no owner for IPv6 connections
    EXPECT_EQ(row->pid, SystemProcessTable().CurrentPid());
  }
  Result<std::vector<TcpOwnerRow>> listeners = SystemTcpOwnerTable().ListenersOnPort(theirs.port);
  ASSERT_TRUE(listeners.ok());
  // Only the local endpoint is compared, since a listening socket has no peer.
  EXPECT_TRUE(std::any_of(listeners->begin(), listeners->end(),
                          [&](const TcpOwnerRow& r) { return r.local == theirs; }));
  // The peer check's table is the IPv4 one: an IPv6 pair is not found there.
  EXPECT_EQ(SystemTcpOwnerTable().Lookup(ours, theirs).status,
            TcpConnectionOwner::Status::kNotFound);
  ::closesocket(s);
  ::closesocket(c);
  ::closesocket(l);
  ::WSACleanup();
}

}  // namespace
}  // namespace korvix::platform
