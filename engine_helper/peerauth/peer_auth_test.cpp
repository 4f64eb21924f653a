/*
 * Runs AuthenticateWindowsPeer against in-memory fakes of the socket table, the process images and
 * the signature check, so no real socket or process is involved. A fresh Fixture describes a
 * connection that must be accepted. A test changes fields of it and calls Run, which hands the
 * current state to the check and returns the message, with "" for an accepted peer. Tests then
 * compare that message and sometimes look at what the fakes recorded.
 */
#include "engine_helper/peerauth/peer_auth.h"

#include <gtest/gtest.h>

#include "korvix/platform/fake/peer_facilities.h"

namespace korvix::ipc {
namespace {

using platform::IpAddress;
using platform::IpEndpoint;
using platform::kPosixPathRules;
using platform::kWindowsPathRules;
using platform::PathRules;
using platform::ProcessImage;
using platform::TcpConnectionOwner;
using platform::TcpOwnerRow;
using platform::TcpState;
namespace fake = platform::fake;

// Serves both as the image of process 77 and as the key in the trust map, so the two must stay
// spelled alike for the untouched fixture to pass.
constexpr const char* kHost = "C:\\Program Files\\Korvix\\Korvix.exe";

IpEndpoint Loopback(uint16_t port) { return {IpAddress::V4(127, 0, 0, 1), port}; }

// A helper at C:\Program Files\Korvix\korvix-divorovovu.exe, its peer on 127.0.0.1:50000 talking
// to the helper's 127.0.0.1:40000, owned by process 77.
struct Fixture {
  fake::FakeTcpOwnerTable table;
  fake::FakeProcessImages images;
  fake::FakeCodeTrust trust;
  std::string own = "C:\\Program Files\\Korvix\\korvix-divorovovu.exe";
  PathRules rules = kWindowsPathRules;
  std::optional<uint32_t> invoking_uid = 1000;
  std::optional<IpEndpoint> peer = Loopback(50000);
  std::optional<IpEndpoint> local = Loopback(40000);

  Fixture() {
    // One connection shows up twice, once from each end. The peer's row is the one whose local
    // side is port 50000 and whose remote side is 40000; pid 4 holds the helper's side. Keep the
    // peer's row last, because cases edit it through rows.back() and rows.pop_back().
    table.rows = {
        {TcpState::kListen,
         Loopback(40000),
         {IpAddress::V4(0, 0, 0, 0), 0},
         4,
         {}},                                                                // our listener
        {TcpState::kEstablished, Loopback(40000), Loopback(50000), 4, {}},   // our side
        {TcpState::kEstablished, Loopback(50000), Loopback(40000), 77, {}},  // the peer
    };
    images.images[77] = {ProcessImage::Status::kOk, kHost};
    trust.trusted[kHost] = true;
  }
  std::string Run() {
    // The dependencies are built anew on each call and refer to the fixture's own fakes, so a test
    // may change a field and call Run again on the same fixture.
    PeerAuthDeps deps{table, images,      trust, [this]() -> Result<std::string> { return own; },
                      rules, invoking_uid};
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
    // A plain function pointer takes only lambdas without captures, so a case can change nothing
    // but the fixture it is given.
    void (*setup)(Fixture&);
    const char* want;
  };
  const Case cases[] = {
      {"remote not loopback",
       [](Fixture& f) {
         f.peer = IpEndpoint{IpAddress::V4(10, 0, 0, 5), 50000};
       },
       "peer rejected"},
      {"not an IP endpoint", [](Fixture& f) { f.peer = std::nullopt; }, "peer rejected"},
      {"table unreadable",
       [](Fixture& f) { f.table.failure = TcpConnectionOwner::Status::kUnavailable; },
       "peer table unavailable"},
      {"IPv6 loopback peer",
       [](Fixture& f) {
         // ::1 is loopback but not IPv4, hence a different message from the one for 10.0.0.5.
         f.peer = IpEndpoint{IpAddress::Parse("::1").value(), 0};
       },
       "peer address rejected"},
      {"malformed table",
       [](Fixture& f) { f.table.failure = TcpConnectionOwner::Status::kInvalid; },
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
      {"another folder", [](Fixture& f) { f.images.images[77].path = "C:\\Users\\u\\Korvix.exe"; },
       "peer image rejected"},
      {"above a helper that is not in data",
       [](Fixture& f) { f.images.images[77].path = "C:\\Program Files\\Korvix.exe"; },
       "peer image rejected"},
      {"unsigned host program", [](Fixture& f) { f.trust.trusted.clear(); },
       "peer signature rejected"},
  };
  for (const Case& c : cases) {
    // A new fixture for each case keeps one case's damage out of the next.
    Fixture f;
    c.setup(f);
    EXPECT_EQ(f.Run(), c.want) << c.name;
  }
}

TEST(PeerAuth, MappedAddressesAndPathForms) {
  {
    Fixture f;  // an IPv4-mapped IPv6 socket counts as IPv4
    f.peer = IpEndpoint{IpAddress::Parse("::ffff:127.0.0.1").value(), 50000};
    EXPECT_EQ(f.Run(), "");
  }
  {
    Fixture f;  // the verbatim prefix, other case and "." / doubled separators
    // Unescaped, this is \\?\c:\program files\KORVIX\.\\Korvix.EXE. Without the prefix, the "."
    // and the extra separator, and ignoring case, it equals kHost.
    f.images.images[77].path = "\\\\?\\c:\\program files\\KORVIX\\.\\\\Korvix.EXE";
    EXPECT_EQ(f.Run(), "");
  }
  for (const char* data : {"data", "Data", "DATA"}) {
    Fixture f;  // a helper in the host's data folder accepts the host above it
    f.own = std::string("C:\\Apps\\Korvix\\") + data + "\\korvix-divorovovu.exe";
    f.images.images[77].path = "C:\\Apps\\Korvix\\Korvix.exe";
    // Replaces the whole map, so kHost is no longer trusted and only the host above the data
    // folder can pass.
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
  // Differs from the host only in the case of one letter. This path is not in the trust map
  // either, so the expected message shows that the image path is judged before the signature.
  f.images.images[77].path = "/opt/korvix/korvix";
  EXPECT_EQ(f.Run(), "peer image rejected");
  f.own = "/opt/korvix/data/korvix-divorovovu";
  // Resolves to /opt/korvix/Korvix, the folder above data, which is the path still trusted from
  // the first step.
  f.images.images[77].path = "/opt/korvix/data/../Korvix";
  EXPECT_EQ(f.Run(), "");
}

// A process can hand its socket to a program it starts, so the connection's user and every
// process holding it count, not only one of them.
TEST(PeerAuth, EveryHolderAndTheUserCount) {
  struct Case {
    const char* name;
    void (*setup)(Fixture&);
    const char* want;
  };
  const Case cases[] = {
      {"all holders the host program of the invoking user",
       [](Fixture& f) {
         f.table.uid = 1000;
         f.table.more_holders = {78};
         f.images.images[78] = {ProcessImage::Status::kOk, "c:\\program files\\korvix\\KORVIX.EXE"};
       },
       ""},
      {"a root socket", [](Fixture& f) { f.table.uid = 0; }, ""},
      {"one holder another program",
       [](Fixture& f) {
         f.table.uid = 1000;
         f.table.more_holders = {78};
         // Process 77 still runs the host program, so the rejection comes from holder 78 alone.
         f.images.images[78] = {ProcessImage::Status::kOk, "C:\\Users\\u\\evil.exe"};
       },
       "peer image rejected"},
      {"one holder gone",
       [](Fixture& f) {
         f.table.uid = 1000;
         // No image is registered for 78, which stands for a process that ended after the table
         // was read.
         f.table.more_holders = {78};
       },
       "peer owner unavailable"},
      {"another user's socket held by the host program", [](Fixture& f) { f.table.uid = 1001; },
       "peer user rejected"},
      {"a socket's user without an invoking user",
       [](Fixture& f) {
         f.table.uid = 1000;
         // User 1000 would match the fixture's default; once that is cleared, only root's sockets
         // may pass.
         f.invoking_uid.reset();
       },
       "peer user rejected"},
      {"no holder", [](Fixture& f) { f.table.rows.back().pid = 0; }, "peer owner unavailable"},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.setup(f);
    EXPECT_EQ(f.Run(), c.want) << c.name;
    if (*c.want == '\0') {
      // The accepted file is verified once, however many processes run it.
      EXPECT_EQ(f.trust.verified, std::vector<std::string>{kHost}) << c.name;
    }
    // Holds for rejected cases too: the user and all holders must come from a single reading of
    // the table, not from several that could disagree.
    EXPECT_EQ(f.table.lookups, 1) << c.name;
  }
}

}  // namespace
}  // namespace korvix::ipc
