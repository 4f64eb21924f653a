/*
 * Checks that text is parsed strictly and written back in one short form, and that addresses are
 * classed and prefixes masked by their bits. The tables pair different spellings with the expected
 * text or list input that must be refused.
 */
#include "korvix/platform/ip_address.h"

#include <gtest/gtest.h>

namespace korvix::platform {
namespace {

TEST(IpAddress, ParsesAndFormatsCanonically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::", "::"},
      {"::1", "::1"},
      {"FE80::1", "fe80::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"1:0:1:1:1:1:1:1", "1:0:1:1:1:1:1:1"},  // a single zero group is not compressed
      {"::ffff:1.2.3.4", "::ffff:102:304"},
      {"1::", "1::"},
  };
  // The row with two equal zero runs fixes that the first is shortened, and the ::ffff: row that
  // an IPv4 tail comes back as hex groups.
  for (const Case& c : cases) {
    auto ip = IpAddress::Parse(c.in);
    ASSERT_TRUE(ip.ok()) << c.in;
    EXPECT_EQ(ip->ToString(), c.out) << c.in;
  }
}

TEST(IpAddress, RefusesMalformedText) {
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "01.2.3.4", "1.2.3.4 ", " ::1", ":::", "1::2::3",
        "1:2:3:4:5:6:7:8:9", "12345::", "::g", "1:", ":1", "fe80::1%eth0", "1.2.3.-4"}) {
    EXPECT_FALSE(IpAddress::Parse(bad).ok()) << bad;
  }
}

TEST(IpAddress, Classes) {
  EXPECT_TRUE(IpAddress::Parse("169.254.3.4")->IsLinkLocalUnicast());
  // febf and fec0 are the two sides of the upper edge of fe80::/10.
  EXPECT_TRUE(IpAddress::Parse("febf::1")->IsLinkLocalUnicast());
  EXPECT_FALSE(IpAddress::Parse("fec0::1")->IsLinkLocalUnicast());
  EXPECT_TRUE(IpAddress::Parse("239.1.1.1")->IsMulticast());
  EXPECT_TRUE(IpAddress::Parse("ff02::1")->IsMulticast());
  EXPECT_FALSE(IpAddress::Parse("10.0.0.1")->IsMulticast());
  EXPECT_TRUE(IpAddress::Parse("::")->IsUnspecified());
}

TEST(IpPrefix, ParsesAndMasks) {
  auto p = IpPrefix::Parse("10.0.0.1/24");
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->ToString(), "10.0.0.1/24");
  EXPECT_EQ(p->Masked().ToString(), "10.0.0.0/24");
  // Bit 65 is the first bit of the fifth group, so the last two groups, 1 and 2, are cleared.
  EXPECT_EQ(IpPrefix::Parse("fe80::1:2/65")->Masked().ToString(), "fe80::/65");
  EXPECT_EQ(IpPrefix::Parse("::/0")->ToString(), "::/0");
  for (const char* bad :
       {"10.0.0.1", "10.0.0.1/33", "::/129", "10.0.0.1/", "10.0.0.1/08", "10.0.0.1/-1", "x/1"}) {
    EXPECT_FALSE(IpPrefix::Parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace korvix::platform
