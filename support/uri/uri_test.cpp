#include "support/uri/uri.h"

#include <gtest/gtest.h>

namespace korvix::uri {
namespace {

TEST(UriParse, SplitsShareLinkParts) {
  auto u = Parse("VLESS://a%40b:p%2Bw+d@Example.com:443/p%20x?type=ws&x=1#My%20Node+1");
  ASSERT_TRUE(u.ok()) << u.error().message();
  EXPECT_EQ(u->scheme, "vless");
  EXPECT_TRUE(u->has_user);
  EXPECT_EQ(u->raw_userinfo, "a%40b:p%2Bw+d");
  EXPECT_EQ(u->username, "a@b");
  EXPECT_EQ(u->password, "p+w+d");  // "+" is not a blank outside the query
  EXPECT_TRUE(u->has_password);
  EXPECT_EQ(u->host, "Example.com:443");
  EXPECT_EQ(u->Hostname(), "Example.com");
  EXPECT_EQ(u->Port(), "443");
  EXPECT_EQ(u->path, "/p x");
  EXPECT_EQ(u->raw_query, "type=ws&x=1");
  EXPECT_EQ(u->fragment, "My Node+1");
}

TEST(UriParse, AuthorityEdges) {
  struct Case {
    const char* text;
    bool ok;
    const char* hostname;
    const char* port;
    const char* username;
  };
  const Case cases[] = {
      {"x://u@v@h:1", true, "h", "1", "u@v"},  // user information ends at the last "@"
      {"x://[2001:DB8::1]:8443", true, "2001:DB8::1", "8443", ""},
      {"x://[fe80::1%25eth0]:1", true, "fe80::1%eth0", "1", ""},
      {"x://h:", true, "h", "", ""},  // empty port is allowed by the syntax
      {"x://h", true, "h", "", ""},
      {"x://[not-ip]:1", false, "", "", ""},  // brackets must hold IPv6
      {"x://[1.2.3.4]:1", false, "", "", ""},
      {"x://[::1", false, "", "", ""},
      {"x://h:12a", false, "", "", ""},
      {"x://[::1]x", false, "", "", ""},
      {"x://u{@h:1", false, "", "", ""},  // invalid user information character
      {"x://h%zz:1", false, "", "", ""},
      {"x://h%41:1", false, "", "", ""},  // ASCII escapes are refused in a host
      {"x://h%C3%A9:1", true, "h\xC3\xA9", "1", ""},
      {"x://h b:1", false, "", "", ""},
      {"x://h:1/\x01", false, "", "", ""},  // control byte
      {"x://h:1#%zz", false, "", "", ""},   // bad escape in the fragment
      {"x://h:1/%zz", false, "", "", ""},
      {"1x://h", false, "", "", ""},  // no scheme, colon in first segment
      {"://h", false, "", "", ""},
  };
  for (const Case& c : cases) {
    auto u = Parse(c.text);
    ASSERT_EQ(u.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(u.error().message().find(c.text), std::string::npos) << "echoes input";
      continue;
    }
    EXPECT_EQ(u->Hostname(), c.hostname) << c.text;
    EXPECT_EQ(u->Port(), c.port) << c.text;
    EXPECT_EQ(u->username, c.username) << c.text;
  }
}

TEST(UriParse, OpaqueQueryAndFragmentForms) {
  auto opaque = Parse("vmess:eyJhIjoxfQ==");
  ASSERT_TRUE(opaque.ok());
  EXPECT_EQ(opaque->opaque, "eyJhIjoxfQ==");
  EXPECT_EQ(opaque->host, "");

  auto force = Parse("x://h:1?");
  ASSERT_TRUE(force.ok());
  EXPECT_TRUE(force->force_query);
  EXPECT_EQ(force->raw_query, "");

  auto query_hash = Parse("x://h:1?a=b?c#f#g");
  ASSERT_TRUE(query_hash.ok());
  EXPECT_EQ(query_hash->raw_query, "a=b?c");
  EXPECT_EQ(query_hash->fragment, "f#g");
}

TEST(UriQuery, ParseQueryLikeGo) {
  ParsedQuery q = ParseQuery("a=1&a=2&b=x+y%21&&c&d=%zz&e=1;f=2&=v&%41=z");
  EXPECT_FALSE(q.error.ok());  // the first bad pair is reported, the rest still parsed
  EXPECT_EQ(q.values.Get("a"), "1");
  ASSERT_NE(q.values.All("a"), nullptr);
  EXPECT_EQ(q.values.All("a")->size(), 2u);
  EXPECT_EQ(q.values.Get("b"), "x y!");
  EXPECT_TRUE(q.values.Has("c"));
  EXPECT_FALSE(q.values.Has("d"));
  EXPECT_FALSE(q.values.Has("e"));
  EXPECT_TRUE(q.values.Has(""));
  EXPECT_EQ(q.values.Get("A"), "z");
  EXPECT_TRUE(ParseQuery("a=1&b=2").error.ok());

  EXPECT_EQ(QueryUnescape("a+b%2B").value(), "a b+");
  EXPECT_EQ(PathUnescape("a+b%2B").value(), "a+b+");
  EXPECT_FALSE(QueryUnescape("%2").ok());
}

TEST(UriIp, ParseAndFormatLikeGo) {
  struct Case {
    const char* text;
    const char* formatted;  // nullptr: not an IP address
  };
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"01.2.3.4", nullptr},  // leading zero
      {"256.1.1.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1..2.3", nullptr},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},       // the longest zero run
      {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},     // the first of equal runs
      {"1:2:3:4:5:6:0:8", "1:2:3:4:5:6:0:8"},  // a single zero group is not shortened
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::1.2.3.4", "::102:304"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"1:2:3:4:5:1.2.3.4", nullptr},
      {"1::2::3", nullptr},
      {"12345::", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},  // "::" must stand for at least one group
      {"fe80::1%eth0", nullptr},      // zones are not addresses here
      {"example.com", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto ip = ParseIp(c.text);
    if (c.formatted == nullptr) {
      EXPECT_FALSE(ip.has_value()) << c.text;
    } else {
      ASSERT_TRUE(ip.has_value()) << c.text;
      EXPECT_EQ(FormatIp(*ip), c.formatted) << c.text;
    }
  }
}

}  // namespace
}  // namespace korvix::uri
