/*
 * Checks the DNS codec against messages built byte by byte with helpers of the test's own, so the
 * parser is not measured by the encoder it ships with. Answer and Record describe a valid reply as
 * plain fields; a test changes some of them, calls Encode and passes the bytes to Parse. Name
 * decoding is tested apart from that on raw bytes placed at offset 12. A last test feeds random
 * but valid replies through both the query builder and the parser.
 */
#include "engine_plugin/network/dns_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace korvix_engine::network {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Only the low 16 bits of v are written, high byte first.
void Put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Turns "a.example" into 1 'a' 7 "example" 0. It checks neither characters nor lengths, which lets
// tests encode names the decoder has to refuse, such as "a_b.example".
Bytes Name(const std::string& dotted) {
  Bytes b;
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    b.push_back(static_cast<std::uint8_t>(dot - start));
    b.insert(b.end(), dotted.begin() + start, dotted.begin() + dot);
    start = dot + 1;
  }
  b.push_back(0);
  return b;
}

struct Record {
  // 0xC0 marks a pointer and 0x0C is 12, the size of the header, where the question name starts.
  Bytes owner = {0xC0, 0x0C};  // pointer to the question name
  unsigned type = 1;
  unsigned klass = 1;
  Bytes data = {10, 0, 0, 1};
  // Setting it apart from the data lets a record claim a length that its bytes do not have.
  int rdlength = -1;  // -1: the size of data
};

// A response the way resolvers write them; tests then break one thing at a time.
struct Answer {
  unsigned id = 0x1234;
  unsigned flags = 0x8180;  // QR, RD, RA
  unsigned qdcount = 1;
  int ancount = -1;  // -1: the number of records
  Bytes qname = Name("a.example");
  unsigned qtype = 1;
  unsigned qclass = 1;
  std::vector<Record> records = {Record{}};

  // Counts and lengths left at -1 are derived from the contents, so records can be added or
  // removed without touching the header. A value set by hand is written as it is, even when it
  // contradicts the contents.
  Bytes Encode() const {
    Bytes b;
    Put16(b, id);
    Put16(b, flags);
    Put16(b, qdcount);
    Put16(b, ancount < 0 ? static_cast<unsigned>(records.size()) : static_cast<unsigned>(ancount));
    Put16(b, 0);
    Put16(b, 0);
    b.insert(b.end(), qname.begin(), qname.end());
    Put16(b, qtype);
    Put16(b, qclass);
    for (const Record& r : records) {
      b.insert(b.end(), r.owner.begin(), r.owner.end());
      Put16(b, r.type);
      Put16(b, r.klass);
      // The two halves of the 32-bit TTL, here 300 seconds; the parser steps over them.
      Put16(b, 0);
      Put16(b, 300);
      Put16(b, r.rdlength < 0 ? static_cast<unsigned>(r.data.size())
                              : static_cast<unsigned>(r.rdlength));
      b.insert(b.end(), r.data.begin(), r.data.end());
    }
    return b;
  }
};

// The id matches the default of Answer, so a test that changes the id there gets a mismatch.
std::vector<std::uint32_t> Parse(const Bytes& b, const std::string& host = "a.example") {
  return ParseDnsAnswer(b, 0x1234, host);
}

TEST(BuildDnsQuery, EncodesOneRecursiveAQuestion) {
  const Bytes want = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x01, 0x61, 0x07, 0x65, 0x78, 0x61,
                      0x6D, 0x70, 0x6C, 0x65, 0x00, 0x00, 0x01, 0x00, 0x01};
  EXPECT_EQ(BuildDnsQuery("a.example", 0x1234), want);
  EXPECT_EQ(BuildDnsQuery("a.example.", 0x1234), want);
}

TEST(TrimTrailingDots, RemovesOnlyTrailingDots) {
  EXPECT_EQ(TrimTrailingDots("a.example..."), "a.example");
  EXPECT_EQ(TrimTrailingDots(".a."), ".a");
  EXPECT_EQ(TrimTrailingDots("..."), "");
  EXPECT_EQ(TrimTrailingDots(""), "");
}

TEST(ParseDnsAnswer, ReadsAddressesInOrderSkippingOtherRecords) {
  Answer a;
  Record cname;
  cname.type = 5;
  cname.data = Name("b.example");
  Record first;
  first.data = {192, 0, 2, 7};
  Record other_class;
  other_class.klass = 3;  // CHAOS
  // Four bytes long like a real address, so it would show up as 0x01010101 if the parser looked at
  // the type alone.
  other_class.data = {1, 1, 1, 1};
  Record aaaa;
  aaaa.type = 28;
  aaaa.data = Bytes(16, 0x20);
  Record second;
  second.owner = Name("b.example");  // an uncompressed owner name is skipped too
  // The same address as the first record on purpose: the expected list holds 0xC0000207 twice
  // because duplicates are kept.
  second.data = {192, 0, 2, 7};
  Record third;
  third.data = {198, 51, 100, 1};
  a.records = {cname, first, other_class, aaaa, second, third};
  EXPECT_EQ(Parse(a.Encode()), (std::vector<std::uint32_t>{0xC0000207, 0xC0000207, 0xC6336401}));
}

TEST(ParseDnsAnswer, QuestionNameMatchesIgnoringCaseAndTrailingDots) {
  Answer a;
  a.qname = Name("A.Example");
  EXPECT_EQ(Parse(a.Encode(), "a.EXAMPLE."), std::vector<std::uint32_t>{0x0A000001});
}

TEST(ParseDnsAnswer, RefusesAnswersThatBreakAnyCheck) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(Answer&);
    bool accepted;
  };
  // Each row changes one aspect of a fresh valid answer. The unchanged first row has to be
  // accepted, or the refusals below it would prove nothing. Limits are tested from both sides, as
  // with 64 and 65 records.
  const Case cases[] = {
      {"reference answer", [](Answer&) {}, true},
      {"another id", [](Answer& a) { a.id = 0x1235; }, false},
      {"a query, not a response", [](Answer& a) { a.flags = 0x0100; }, false},
      {"opcode 2", [](Answer& a) { a.flags = 0x9180; }, false},
      {"truncated", [](Answer& a) { a.flags = 0x8380; }, false},
      {"NXDOMAIN", [](Answer& a) { a.flags = 0x8183; }, false},
      {"SERVFAIL", [](Answer& a) { a.flags = 0x8182; }, false},
      {"AA set, RD and RA clear", [](Answer& a) { a.flags = 0x8400; }, true},
      {"Z, AD and CD set", [](Answer& a) { a.flags = 0x80F0; }, true},
      {"QDCOUNT 0", [](Answer& a) { a.qdcount = 0; }, false},
      {"QDCOUNT 2", [](Answer& a) { a.qdcount = 2; }, false},
      {"ANCOUNT 0", [](Answer& a) { a.records.clear(); }, false},
      {"ANCOUNT 64", [](Answer& a) { a.records.assign(64, Record{}); }, true},
      {"ANCOUNT 65", [](Answer& a) { a.records.assign(65, Record{}); }, false},
      {"ANCOUNT above the records present", [](Answer& a) { a.ancount = 2; }, false},
      {"another question name", [](Answer& a) { a.qname = Name("b.example"); }, false},
      {"underscore in the question name", [](Answer& a) { a.qname = Name("a_b.example"); }, false},
      {"QTYPE AAAA", [](Answer& a) { a.qtype = 28; }, false},
      {"QCLASS CH", [](Answer& a) { a.qclass = 3; }, false},
      {"A record with RDLENGTH 16",
       [](Answer& a) {
         Record wide;
         wide.data = Bytes(16, 1);
         // Added behind a valid record, so the row also shows that an address already read is
         // dropped when a later record is bad.
         a.records.push_back(wide);
       },
       false},
      {"A record with RDLENGTH 0",
       [](Answer& a) {
         Record empty;
         empty.data.clear();
         a.records.push_back(empty);
       },
       false},
      {"RDLENGTH past the end", [](Answer& a) { a.records[0].rdlength = 5; }, false},
      {"owner label length 64", [](Answer& a) { a.records[0].owner = {64}; }, false},
      {"owner name of 256 skipped bytes",
       [](Answer& a) {
         Bytes owner;
         for (int i = 0; i < 4; ++i) {
           owner.push_back(63);
           owner.insert(owner.end(), 63, 'x');
         }
         owner.push_back(0);  // 4 * 64 = 256 bytes before this length byte
         a.records[0].owner = owner;
       },
       false},
      {"owner name of 255 skipped bytes",
       [](Answer& a) {
         Bytes owner;
         for (int i = 0; i < 3; ++i) {
           owner.push_back(63);
           owner.insert(owner.end(), 63, 'x');
         }
         // Three labels of 64 bytes with their length bytes plus one of 63 make 255, the longest
         // owner name that SkipName accepts.
         owner.push_back(62);
         owner.insert(owner.end(), 62, 'x');
         owner.push_back(0);
         a.records[0].owner = owner;
       },
       true},
  };
  for (const Case& c : cases) {
    Answer a;
    c.change(a);
    // An empty list stands for a refusal, which works here because each accepted row holds at
    // least one usable A record.
    EXPECT_EQ(!Parse(a.Encode()).empty(), c.accepted) << c.what;
  }
}

TEST(ParseDnsAnswer, RefusesEveryCutOfAValidAnswer) {
  Answer a;
  Record second;
  second.data = {10, 0, 0, 2};
  a.records.push_back(second);
  const Bytes full = a.Encode();
  // Without this check the loop below would also pass if the full message were refused.
  ASSERT_EQ(Parse(full).size(), 2u);
  // The message is 59 bytes long: 27 up to the end of the question and 16 for each record. The cut
  // at 43 ends exactly behind the first record and is refused only because ANCOUNT still says 2.
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(Parse(cut).empty()) << n;
  }
}

// A message whose bytes from offset 12 are `tail`, for name decoding.
Bytes AtTwelve(const Bytes& tail) {
  Bytes b(12 + tail.size(), 0);
  std::copy(tail.begin(), tail.end(), b.begin() + 12);
  return b;
}

TEST(DecodeDnsName, FollowsPointersAndEndsAfterTheFirstOne) {
  // offset 12: "example" root; offset 21: "A" then a pointer to 12; offset 25: pointer to 21.
  Bytes m = AtTwelve(Name("example"));
  // The closing 0xFF lies at offset 27, where the position must stop, and belongs to no name.
  m.insert(m.end(), {1, 'A', 0xC0, 12, 0xC0, 21, 0xFF});
  std::size_t pos = 25;
  std::string out;
  ASSERT_TRUE(DecodeDnsName(m, pos, out));
  EXPECT_EQ(out, "a.example");
  // The pointer at 25 takes two bytes, so the name ends at 27 although decoding went on at 21 and
  // then at 12.
  EXPECT_EQ(pos, 27u);
  pos = 12;
  ASSERT_TRUE(DecodeDnsName(m, pos, out));
  EXPECT_EQ(out, "example");
  EXPECT_EQ(pos, 21u);
}

TEST(DecodeDnsName, FollowsSixteenPointersButNotSeventeen) {
  // A chain of pointers, each to the one after it, ending at the name "a".
  auto chain = [](int pointers) {
    Bytes m(12, 0);
    for (int i = 0; i < pointers; ++i) {
      // Taken before the two pointer bytes are added, so each pointer names the offset directly
      // behind itself: the first one, at 12, points to 14.
      const std::size_t next = m.size() + 2;
      m.push_back(static_cast<std::uint8_t>(0xC0 | (next >> 8)));
      m.push_back(static_cast<std::uint8_t>(next & 0xFF));
    }
    m.insert(m.end(), {1, 'a', 0});
    return m;
  };
  std::string out;
  std::size_t pos = 12;
  EXPECT_TRUE(DecodeDnsName(chain(16), pos, out));
  EXPECT_EQ(out, "a");
  EXPECT_EQ(pos, 14u);
  pos = 12;
  EXPECT_FALSE(DecodeDnsName(chain(17), pos, out));
  // A failed decode must leave the position where it was.
  EXPECT_EQ(pos, 12u);
}

TEST(DecodeDnsName, RefusesMalformedNames) {
  // Takes labels of 63 bytes while it can: 255 becomes three blocks of 64 and one of 63. A total
  // that leaves a remainder of 1 after blocks of 64 would produce a zero length byte and end the
  // name early, so totals have to avoid that.
  auto name_of_wire_length = [](std::size_t total) {  // labels summing to `total` with lengths
    Bytes b;
    while (total > 0) {
      const std::size_t label = std::min<std::size_t>(63, total - 1);
      b.push_back(static_cast<std::uint8_t>(label));
      b.insert(b.end(), label, 'x');
      total -= label + 1;
    }
    b.push_back(0);
    return b;
  };
  // Makes sure the helper writes 255 bytes of labels plus the closing zero, as the first two rows
  // depend on that limit.
  ASSERT_EQ(name_of_wire_length(255).size(), 256u);
  struct Case {
    const char* what;
    Bytes message;
    std::size_t start;
    bool ok;
  };
  // Lengths 64 and 191 are the two ends of the range that is neither a label nor a pointer. The
  // pointer to 14 aims exactly at the end of a 14-byte message, the first offset out of range.
  const Case cases[] = {
      {"255 bytes of labels", AtTwelve(name_of_wire_length(255)), 12, true},
      {"256 bytes of labels", AtTwelve(name_of_wire_length(256)), 12, false},
      {"start at the end", AtTwelve({}), 12, false},
      {"no terminating zero", AtTwelve({1, 'a'}), 12, false},
      {"label past the end", AtTwelve({5, 'a', 'b'}), 12, false},
      {"label length 64", AtTwelve({64, 0}), 12, false},
      {"label length 191", AtTwelve({191, 0}), 12, false},
      {"pointer to itself", AtTwelve({0xC0, 12}), 12, false},
      {"pointer target past the end", AtTwelve({0xC0, 14}), 12, false},
      {"pointer with high offset bits past the end", AtTwelve({0xC1, 12}), 12, false},
      {"pointer cut short", AtTwelve({0xC0}), 12, false},
      {"underscore", AtTwelve({3, 'a', '_', 'b', 0}), 12, false},
      {"blank", AtTwelve({3, 'a', ' ', 'b', 0}), 12, false},
      {"byte above 0x7F", AtTwelve({1, 0xC3, 0}), 12, false},
      {"digits and hyphen", AtTwelve({3, '0', '-', 'Z', 0}), 12, true},
      {"root name", AtTwelve({0}), 12, true},
  };
  for (const Case& c : cases) {
    std::size_t pos = c.start;
    std::string out;
    EXPECT_EQ(DecodeDnsName(c.message, pos, out), c.ok) << c.what;
  }
}

TEST(ParseDnsAnswer, ReturnsTheAddressesOfAnySynthesisedAnswer) {
  // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
  std::mt19937 rng(20261219);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
  for (int round = 0; round < 300; ++round) {
    std::string host;
    std::size_t wire = 0;
    const int labels = 1 + static_cast<int>(rng() % 6);
    for (int l = 0; l < labels; ++l) {
      const std::size_t len = 1 + rng() % 63;
      // The first label needs at most 64 bytes and always fits, so the host is never empty even
      // when the loop stops early.
      if (wire + len + 1 > 255) break;
      if (!host.empty()) host += '.';
      for (std::size_t i = 0; i < len; ++i) host += alphabet[rng() % alphabet.size()];
      wire += len + 1;
    }
    Answer a;
    a.id = 1 + rng() % 65535;
    a.qname = Name(host);
    a.records.clear();
    std::vector<std::uint32_t> want;
    const int count = 1 + static_cast<int>(rng() % 64);
    for (int i = 0; i < count; ++i) {
      Record r;
      const std::uint32_t v = rng();
      r.data = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
      // About a quarter of the records become CNAMEs that carry four bytes like an address; the
      // parser must leave them out by type. If all of them do, the expected list is empty.
      if (rng() % 4 == 0)
        r.type = 5;  // a CNAME among them
      else
        want.push_back(v);
      a.records.push_back(r);
    }
    const Bytes query = BuildDnsQuery(host, static_cast<std::uint16_t>(a.id));
    // The question a resolver echoes back is the one we sent.
    ASSERT_TRUE(std::equal(a.qname.begin(), a.qname.end(), query.begin() + 12)) << host;
    // The host is passed with its mixed case and an extra dot, neither of which may keep it from
    // matching the question.
    EXPECT_EQ(ParseDnsAnswer(a.Encode(), static_cast<std::uint16_t>(a.id), host + "."), want)
        << host;
  }
}

}  // namespace
}  // namespace korvix_engine::network
