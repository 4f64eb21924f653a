#include "engine_helper/peerauth/peer_auth.h"

#include <gtest/gtest.h>

#include "korvix/platform/fake/peer_facilities.h"

namespace korvix::ipc {
namespace {


using platform::kPosixPathRules;
using platform::kWindowsPathRules;
using platform::PathRules;
using platform::ProcessImage;
using platform::TcpOwnerRow;
namespace fake = platform::fake;

uint32_t V4Word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint8_t bytes[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}

// A helper at C:\Program Files\Korvix\korvix-divorovovu.exe, its peer on 127.0.0.1:50000 talking
// to the helper's 127.0.0.1:40000, owned by process 77.
struct Fixture {
  fake::FakeTcpOwnerTable table;
  fake::FakeProcessImages images;
  fake::FakeCodeTrust trust;
  std::string own = "C:\\Program Files\\Korvix\\korvix-divorovovu.exe";
  PathRules rules = kWindowsPathRules;
  SocketEndpoint peer = SocketEndpoint::V4(127, 0, 0, 1, 50000);
  SocketEndpoint local = SocketEndpoint::V4(127, 0, 0, 1, 40000);

  Fixture() {
    table.rows = {
        {2, V4Word(127, 0, 0, 1), 40000, 0, 0, 4},            // our listener
        {5, V4Word(127, 0, 0, 1), 40000, V4Word(127, 0, 0, 1), 50000, 4},  // our side
        {5, V4Word(127, 0, 0, 1), 50000, V4Word(127, 0, 0, 1), 40000, 77},  // the peer
    };
    images.images[77] = {ProcessImage::Status::kOk, "C:\\Program Files\\Korvix\\Korvix.exe"};
    trust.trusted["C:\\Program Files\\Korvix\\Korvix.exe"] = true;
  }
  std::string Run() {
    PeerAuthDeps deps{table, images, trust, [this]() -> Result<std::string> { return own; },
                      rules};
    return AuthenticateWindowsPeer(peer, local, deps).message();
  }
};

TEST(PeerAuth, AcceptsTheSignedHostProgramBesideTheHelper) {
  Fixture f;
  EXPECT_EQ(f.Run(), "");
  ASSERT_EQ(f.trust.verified.size(), 1u);
  EXPECT_EQ(f.trust.verified[0], "C:\\Program Files\\Korvix\\Korvix.exe");
  // The signer must be the helper's own.
  EXPECT_EQ(f.trust.last_same_signer_as, f.own);
}

TEST(PeerAuth, RejectionsInOrder) {
  struct Case {
    const char* name;
    void (*setup)(Fixture&);
    const char* want;
  };
  const Case cases[] = {
      {"remote not loopback", [](Fixture& f) { f.peer = SocketEndpoint::V4(10, 0, 0, 5, 50000); },
       "peer rejected"},
      {"not an IP endpoint", [](Fixture& f) { f.peer.family = 0; }, "peer rejected"},
      {"table too small", [](Fixture& f) { f.table.size_override = 3; }, "peer table unavailable"},
      {"table too large",
       [](Fixture& f) { f.table.size_override = 16u * 1024 * 1024 + 1; }, "peer table unavailable"},
      {"table grew between calls", [](Fixture& f) { f.table.fail_read = true; },
       "peer table unavailable"},
      {"IPv6 loopback peer",
       [](Fixture& f) {
         f.peer = SocketEndpoint{};
         f.peer.family = 6;
         f.peer.addr[15] = 1;
       },
       "peer address rejected"},
      {"row count past the end",
       [](Fixture& f) {
         f.table.use_raw = true;
         f.table.raw = platform::EncodeTcpOwnerTable({f.table.rows[0]});
         f.table.raw[0] = 2;  // claims two rows, holds one
       },
       "peer table invalid"},
      {"no row", [](Fixture& f) { f.table.rows.pop_back(); }, "peer owner unavailable"},
      {"owner pid 0", [](Fixture& f) { f.table.rows.back().pid = 0; }, "peer owner unavailable"},
      {"owner cannot be opened", [](Fixture& f) { f.images.images.clear(); },
       "peer owner unavailable"},
      {"image unreadable",
       [](Fixture& f) { f.images.images[77].status = ProcessImage::Status::kQueryFailed; },
       "peer image unavailable"},
      {"renamed host program",
       [](Fixture& f) { f.images.images[77].path = "C:\\Program Files\\Korvix\\korvix2.exe"; },
       "peer image rejected"},
      {"another folder",
       [](Fixture& f) { f.images.images[77].path = "C:\\Users\\u\\Korvix.exe"; },
       "peer image rejected"},
      {"above a helper that is not in data",
       [](Fixture& f) { f.images.images[77].path = "C:\\Program Files\\Korvix.exe"; },
       "peer image rejected"},
      {"unsigned host program", [](Fixture& f) { f.trust.trusted.clear(); },
       "peer signature rejected"},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.setup(f);
    EXPECT_EQ(f.Run(), c.want) << c.name;
  }
}

TEST(PeerAuth, MappedAddressesAndPathForms) {
  {
    Fixture f;  // an IPv4-mapped IPv6 socket counts as IPv4
    f.peer = SocketEndpoint{};
    f.peer.family = 6;
    f.peer.addr[10] = f.peer.addr[11] = 0xFF;
    f.peer.addr[12] = 127;
    f.peer.addr[15] = 1;
    f.peer.port = 50000;
    EXPECT_EQ(f.Run(), "");
  }
  {
    Fixture f;  // the verbatim prefix, other case and "." / doubled separators
    f.images.images[77].path = "\\\\?\\c:\\program files\\KORVIX\\.\\\\Korvix.EXE";
    EXPECT_EQ(f.Run(), "");
  }
  for (const char* data : {"data", "Data", "DATA"}) {
    Fixture f;  // a helper in the host's data folder accepts the host above it
    f.own = std::string("C:\\Apps\\Korvix\\") + data + "\\korvix-divorovovu.exe";
    f.images.images[77].path = "C:\\Apps\\Korvix\\Korvix.exe";
    f.trust.trusted = {{"C:\\Apps\\Korvix\\Korvix.exe", true}};
    EXPECT_EQ(f.Run(), "") << data;
    ASSERT_EQ(f.trust.verified.size(), 1u);
    EXPECT_EQ(f.trust.verified[0], "C:\\Apps\\Korvix\\Korvix.exe");
  }
}

TEST(PeerAuth, PosixRulesCompareExactly) {
  Fixture f;
  f.rules = kPosixPathRules;
  f.own = "/opt/korvix/korvix-divorovovu";
  f.images.images[77].path = "/opt/korvix/Korvix";
  f.trust.trusted = {{"/opt/korvix/Korvix", true}};
  EXPECT_EQ(f.Run(), "");
  f.images.images[77].path = "/opt/korvix/korvix";
  EXPECT_EQ(f.Run(), "peer image rejected");
  f.own = "/opt/korvix/data/korvix-divorovovu";
  f.images.images[77].path = "/opt/korvix/data/../Korvix";
  EXPECT_EQ(f.Run(), "");
}

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    bool windows;
    const char* want;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", true, "C:\\a\\c"},
      {"\\\\?\\C:\\a\\\\b", true, "C:\\a\\b"},
      {"C:/a/b/", true, "C:\\a\\b"},
      {"C:\\..\\a", true, "C:\\a"},
      {"/a//b/./../c", false, "/a/c"},
      {"a/../../b", false, "../b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in, c.windows ? kWindowsPathRules : kPosixPathRules), c.want) << c.in;
  }
}

}  // namespace
}  // namespace korvix::ipc
