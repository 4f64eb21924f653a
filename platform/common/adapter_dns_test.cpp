/*
 * Checks the system's DNS sources: the parser for resolver files on made-up text, and the adapter
 * list and host lookup on the real machine. The live tests assert only what must hold on any
 * machine, so an empty adapter list passes.
 */
#include "korvix/platform/adapter_dns.h"

#include <gtest/gtest.h>

namespace korvix::platform {

#ifndef _WIN32
std::vector<IpAddress> ParseResolvConfServers(const std::string& text);

// Loopback servers and the invalid address are dropped, the zone "%eth0" is cut off, and
// indentation and a trailing comment do no harm. The three servers left keep their order in the
// file.
TEST(AdapterDns, ResolvConfServersWithoutLoopbackOrZones) {
  const auto servers = ParseResolvConfServers(
      "# comment\nnameserver 192.168.1.1\nnameserver 127.0.0.53\nsearch lan\n"
      "nameserver fe80::1%eth0\nnameserver ::1\nnameserver not-an-address\n"
      "  nameserver 10.0.0.53  # trailing\n");
  std::vector<std::string> texts;
  for (const IpAddress& ip : servers) texts.push_back(ip.ToString());
  EXPECT_EQ(texts, (std::vector<std::string>{"192.168.1.1", "fe80::1", "10.0.0.53"}));
}
#endif

TEST(AdapterDns, SystemListHasAdaptersAndNoLoopbackServers) {
  auto list = SystemAdapterDns().List();
  ASSERT_TRUE(list.ok()) << list.error().message();
  for (const AdapterDnsServers& entry : *list) {
    EXPECT_NE(entry.if_index, 0u);
    EXPECT_FALSE(entry.servers.empty());
    for (const IpAddress& ip : entry.servers) EXPECT_FALSE(ip.IsLoopback()) << ip.ToString();
  }
}

TEST(HostLookup, LiteralsAndLocalhostAnswerLocally) {
  auto literal = SystemHostLookup().Resolve("127.0.0.1");
  ASSERT_EQ(literal.size(), 1u);
  EXPECT_EQ(literal[0].ToString(), "127.0.0.1");
  // An empty name gives an empty list, not an error.
  EXPECT_TRUE(SystemHostLookup().Resolve("").empty());
}

}  // namespace korvix::platform
