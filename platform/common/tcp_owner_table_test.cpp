#include "korvix/platform/tcp_owner_table.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "korvix/platform/invoking_user.h"
#include "korvix/platform/process_table.h"
#include "korvix/platform/tcp_listener.h"

namespace korvix::platform {
namespace {

using namespace std::chrono_literals;

IpEndpoint EndpointOf(const std::optional<IpEndpoint>& s) {
  EXPECT_TRUE(s.has_value());
  return UnmapV4(s.value_or(IpEndpoint{}));
}

// One loopback connection of this process, seen through the system's table.
TEST(SystemTcpOwnerTable, RowsLookupAndListeners) {
  Result<std::unique_ptr<TcpListener>> listener = ListenLoopback();
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  Result<std::unique_ptr<TcpConnection>> client = ConnectLoopback((*listener)->Port(), 2000ms);
  ASSERT_TRUE(client.ok()) << client.error().message();
  Result<std::unique_ptr<TcpConnection>> server = (*listener)->Accept();
  ASSERT_TRUE(server.ok()) << server.error().message();
  const IpEndpoint ours = EndpointOf((*client)->Local());
  const IpEndpoint theirs = EndpointOf((*server)->Local());
  const uint32_t self = SystemProcessTable().CurrentPid();
  TcpOwnerTable& table = SystemTcpOwnerTable();

  Result<std::vector<TcpOwnerRow>> rows = table.Rows();
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  auto row = std::find_if(rows->begin(), rows->end(), [&](const TcpOwnerRow& r) {
    return UnmapV4(r.local) == ours && UnmapV4(r.remote) == theirs;
  });
  ASSERT_NE(row, rows->end());
  EXPECT_EQ(row->state, TcpState::kEstablished);
  EXPECT_EQ(row->pid, self);

  // Windows copies the table whole and gives up when it keeps growing meanwhile (other
  // programs, or tests, opening connections): a few tries.
  auto lookup = [&](const IpEndpoint& a, const IpEndpoint& b) {
    TcpConnectionOwner o;
    for (int i = 0; i < 5; ++i) {
      o = table.Lookup(a, b);
      if (o.status != TcpConnectionOwner::Status::kUnavailable) break;
    }
    return o;
  };
  TcpConnectionOwner owner = lookup(ours, theirs);
  ASSERT_EQ(owner.status, TcpConnectionOwner::Status::kFound);
  EXPECT_EQ(owner.holders, std::vector<uint32_t>{self});
  EXPECT_EQ(owner.uid, InvokingUserId());  // Linux: our own user; Windows: none
  // The pair must match exactly: the other end's view, or another port, is another connection.
  EXPECT_EQ(lookup(ours, {theirs.address, static_cast<uint16_t>(theirs.port ^ 1)}).status,
            TcpConnectionOwner::Status::kNotFound);
  // The accepted and the listening socket: Wine names no owner for the sockets its server
  // made, so only a named owner is checked there.
  TcpConnectionOwner other_side = lookup(theirs, ours);
  ASSERT_EQ(other_side.status, TcpConnectionOwner::Status::kFound);
  for (uint32_t pid : other_side.holders) EXPECT_EQ(pid, self);

  Result<std::vector<TcpOwnerRow>> listeners = table.ListenersOnPort((*listener)->Port());
  ASSERT_TRUE(listeners.ok()) << listeners.error().message();
  ASSERT_EQ(listeners->size(), 1u);
  EXPECT_EQ((*listeners)[0].local, (IpEndpoint{IpAddress::V4(127, 0, 0, 1), (*listener)->Port()}));
  if ((*listeners)[0].pid != 0) {
    EXPECT_EQ((*listeners)[0].pid, self);
    // The listener is ours: found among our own descriptors, not another process's, and not
    // on a port nobody listens on.
    const uint16_t port = (*listener)->Port();
    auto held = [&](std::vector<IpEndpoint> locals, uint32_t pid) {
      Result<bool> r = table.ListenerHeldBy(locals, pid);
      EXPECT_TRUE(r.ok()) << r.error().message();
      return r.ok() && *r;
    };
    const IpEndpoint loopback{IpAddress::V4(127, 0, 0, 1), port};
    const IpEndpoint any{IpAddress::V4(0, 0, 0, 0), port};
    EXPECT_TRUE(held({any, loopback}, self));
    EXPECT_FALSE(held({loopback}, 1));
    EXPECT_FALSE(held({any}, self));  // the address must match exactly
    EXPECT_FALSE(held({{loopback.address, static_cast<uint16_t>(port ^ 1)}}, self));
  }
}

TEST(TcpOwnerRows, ListenersAndMappedAddresses) {
  IpAddress mapped;
  mapped.family = AddressFamily::kIPv6;
  mapped.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  EXPECT_EQ(UnmapV4({mapped, 80}), (IpEndpoint{IpAddress::V4(127, 0, 0, 1), 80}));
  IpAddress v6_loopback = IpAddress::Parse("::1").value();
  EXPECT_EQ(UnmapV4({v6_loopback, 80}).address, v6_loopback);

  const IpEndpoint none{IpAddress::V4(0, 0, 0, 0), 0};
  const std::vector<TcpOwnerRow> rows = {
      {TcpState::kListen, {IpAddress::V4(127, 0, 0, 1), 9000}, none, 1, {}},
      {TcpState::kListen, {IpAddress::V4(0, 0, 0, 0), 9000}, none, 2, {}},
      {TcpState::kListen, {IpAddress::Parse("::").value(), 9000}, none, 3, {}},
      {TcpState::kListen, {v6_loopback, 9000}, none, 4, {}},
      {TcpState::kListen, {IpAddress::V4(192, 168, 1, 2), 9000}, none, 5, {}},  // not loopback
      {TcpState::kListen, {IpAddress::V4(127, 0, 0, 1), 9001}, none, 6, {}},    // another port
      {TcpState::kEstablished, {IpAddress::V4(127, 0, 0, 1), 9000}, none, 7, {}},
  };
  std::vector<uint32_t> pids;
  for (const TcpOwnerRow& r : FilterListeners(rows, 9000)) pids.push_back(r.pid);
  EXPECT_EQ(pids, (std::vector<uint32_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace korvix::platform
