// The engine command client against a scripted helper on a loopback port.
#include "engine_plugin/client/engine_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "engine_plugin/client/scripted_helper.h"
#include "korvix/platform/fake/peer_facilities.h"
#include "korvix/platform/tcp_listener.h"
#include "tests/support/temp_folder.h"

namespace korvix_engine {
namespace {

using korvix::platform::TcpOwnerRow;
using korvix::platform::TcpState;
using testing::ScriptedHelper;
using TableStatus = korvix::platform::TcpConnectionOwner::Status;
namespace fsys = std::filesystem;

// Each test points the client at its own record file and at a scripted verdict on the peer, so the
// record, the connection and the identity check can be made to fail one at a time.
class EngineClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.made().ok()) << temp_.made().message();
    record_ = (fsys::path(dir_) / "engine.port").string();
    // Both callbacks capture the fixture, not its present values. A test can therefore change
    // record_ or accept_peer_ between two calls of Send and the next call sees the change.
    deps_.record_path = [this] { return record_; };
    deps_.verify_peer = [this](const std::optional<korvix::platform::IpEndpoint>& local,
                               const std::optional<korvix::platform::IpEndpoint>& peer,
                               const EndpointRecord& record) {
      // What the check was given is kept, so a test can tell afterwards whether the client passed
      // the real ends of its connection. Both ends stay empty until a call gets as far as this
      // check.
      seen_local_ = local;
      seen_peer_ = peer;
      seen_record_ = record.first_line;
      return accept_peer_;
    };
  }
  // Binary mode keeps "\r\n" as these two bytes on every platform, which the trimming cases rely
  // on. The stream is a temporary, so the file is flushed and closed before the function returns
  // and Send can read it at once.
  void WriteRecord(const std::string& content) {
    std::ofstream(record_, std::ios::binary | std::ios::trunc) << content;
  }
  // Returns whether an exchange took place, not whether the helper agreed: a reply with "ok" false
  // still gives true here. The error text is written only on failure, so after a success it keeps
  // its earlier value.
  bool Send(const EngineCommandRequest& req, std::string* error,
            EngineExchangeFailure* failure = nullptr) {
    korvix::Result<EngineIpcResponse> r = SendEngineCommand(deps_, req, failure);
    // A failed call puts a default response here, so fields from an earlier exchange in the same
    // test cannot pass for new ones.
    response_ = r.ok() ? *r : EngineIpcResponse{};
    if (!r.ok() && error) *error = r.error().message();
    return r.ok();
  }
  static EngineCommandRequest Status(int32_t timeout_ms = 0) {
    EngineCommandRequest r;
    r.command = "status";
    r.timeoutMs = timeout_ms;
    return r;
  }

  korvix::test_support::TempFolder temp_{"korvix-client-"};
  // Members are initialised in the order of their declaration, so temp_ has to stay above dir_,
  // which reads its path.
  std::string dir_ = temp_.path(), record_;
  EngineClientDeps deps_;
  bool accept_peer_ = true;
  std::optional<korvix::platform::IpEndpoint> seen_local_, seen_peer_;
  std::string seen_record_;
  EngineIpcResponse response_;
};

// A port on which nothing listens: one that was just closed.
uint16_t ClosedPort() {
  auto l = korvix::platform::ListenLoopback();
  // The number is read while the listener is still open, since the socket that held it is gone
  // after Close.
  uint16_t port = (*l)->Port();
  (*l)->Close();
  return port;
}

TEST_F(EngineClientTest, EndpointRecordsThatAreRefused) {
  // Asked for once and kept, because the record's content and the expected connect error must name
  // the same port.
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    const char* name;
    std::string content;
    std::string error;
    EngineExchangeFailure failure;
  };
  const Case cases[] = {
      {"empty", "", "bad engine.port content", EngineExchangeFailure::kRecordBad},
      {"line breaks only", "\r\n", "bad engine.port content", EngineExchangeFailure::kRecordBad},
      {"no colon", "127.0.0.1", "bad engine.port content", EngineExchangeFailure::kRecordBad},
      {"unbounded line", "127.0.0.1:" + std::string(400, '1'), "bad engine.port content",
       EngineExchangeFailure::kRecordBad},
      {"host name", "localhost:4000", "non-loopback engine endpoint rejected",
       EngineExchangeFailure::kEndpointRejected},
      {"other loopback", "127.0.0.2:4000", "non-loopback engine endpoint rejected",
       EngineExchangeFailure::kEndpointRejected},
      {"blank before host", " 127.0.0.1:4000", "non-loopback engine endpoint rejected",
       EngineExchangeFailure::kEndpointRejected},
      {"letter in port", "127.0.0.1:40a0", "non-loopback engine endpoint rejected",
       EngineExchangeFailure::kEndpointRejected},
      {"blank in port", "127.0.0.1: 4000", "non-loopback engine endpoint rejected",
       EngineExchangeFailure::kEndpointRejected},
      {"empty port", "127.0.0.1:", "non-loopback engine endpoint rejected",
       EngineExchangeFailure::kEndpointRejected},
      {"port out of range", "127.0.0.1:99999", "getaddrinfo failed",
       EngineExchangeFailure::kResolve},
      {"nothing listens, CR LF trimmed", closed + "\r\n", "connect failed to " + closed,
       EngineExchangeFailure::kConnect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteRecord(c.content);
    std::string error;
    // Set anew for each row, so a call that reports no kind of failure shows up as kNone and not
    // as the previous row's value.
    EngineExchangeFailure failure = EngineExchangeFailure::kNone;
    EXPECT_FALSE(Send(Status(), &error, &failure));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(failure, c.failure);
    EXPECT_TRUE(response_.state.empty());
  }
}

TEST_F(EngineClientTest, MissingRecordNamesThePath) {
  std::string error;
  // No record has been written yet, so the file is absent. The second call below has an empty path
  // and must end in the same error, with nothing after "at ".
  EXPECT_FALSE(Send(Status(), &error));
  EXPECT_EQ(error, "missing engine.port at " + record_);
  record_.clear();
  EXPECT_FALSE(Send(Status(), &error));
  EXPECT_EQ(error, "missing engine.port at ");
#ifndef _WIN32
  // A link at the record's name is not followed.
  const std::string target = (fsys::path(dir_) / "elsewhere").string();
  // The target holds a well-formed record. If the link were followed, the call would get past
  // reading and end in some other way than "missing", so the expected text proves that the link
  // itself was refused.
  std::ofstream(target) << "127.0.0.1:4000";
  record_ = (fsys::path(dir_) / "engine.port").string();
  fsys::create_symlink(target, record_);
  EXPECT_FALSE(Send(Status(), &error));
  EXPECT_EQ(error, "missing engine.port at " + record_);
#endif
}

TEST(EnginePortFilePath, PerUserFolder) {
  // Only the per-user folder can be set. The temporary folder has a value while the others are
  // empty, so a fallback to it would give a path where the test expects an empty string.
  struct Folders : korvix::platform::KnownFolders {
    std::string app;
    std::string UserAppData() const override { return app; }
    std::string RoamingAppData() const override { return {}; }
    std::string LocalAppData() const override { return {}; }
    std::string MachineData() const override { return {}; }
    std::string TempDir() const override { return "/tmp"; }
  } folders;
  EXPECT_EQ(EnginePortFilePath(folders), "");  // the temporary folder is never looked at
  folders.app = "base";
  EXPECT_EQ(EnginePortFilePath(folders),
            korvix::platform::JoinPath(korvix::platform::JoinPath("base", "korvix-xrayengine"),
                                       "engine.port"));
  // The limit counts UTF-16 units: 16,383 four-byte characters are 32,766 units.
  std::string wide;
  // Each of these characters takes four bytes in UTF-8 and a surrogate pair, two units, in UTF-16.
  // A limit counted in bytes would already refuse this text, which is 65,532 bytes long.
  for (int i = 0; i < 16383; ++i) wide += "\xF0\x9F\x98\x80";
  folders.app = wide;
  EXPECT_NE(EnginePortFilePath(folders), "");
  // One more character of two bytes but a single unit gives 32,767, the last accepted length. The
  // limit concerns the folder alone: the joined path is longer still and is returned all the same.
  folders.app = wide + "\xC3\xA9";  // 32,767
  EXPECT_NE(EnginePortFilePath(folders), "");
  folders.app = wide + "ab";  // 32,768
  EXPECT_EQ(EnginePortFilePath(folders), "");
}

TEST_F(EngineClientTest, ExchangeWithTheHelper) {
  ScriptedHelper helper;
  ASSERT_TRUE(helper.ok());
  // The script has to be set before Send, because the helper copies it when it accepts a
  // connection. Its default would answer with state "Idle".
  WriteRecord(helper.address() + "\r\n");
  helper.Script(ScriptedHelper::Action::kReply,
                "{\"ok\":true,\"state\":\"Running\",\"coreVersion\":\"1.8.4\","
                "\"diagnosticLogsBase64\":\"bGluZTEKbGluZTI=\"}\ntrailing bytes");
  EngineCommandRequest req = Status();
  req.command = "start";
  req.opId = "ui-1";
  req.shareUrl = "vless://x@h:1";
  req.diagnostics = true;
  std::string error;
  ASSERT_TRUE(Send(req, &error)) << error;
  EXPECT_TRUE(response_.ok);
  EXPECT_EQ(response_.state, "Running");
  EXPECT_EQ(response_.coreVersion, "1.8.4");
  EXPECT_EQ(response_.diagnosticLogs, "line1\nline2");
  EXPECT_TRUE(response_.error.empty());
  // The scripted reply goes on after its line feed. A last character of '}' shows that the line
  // was cut at the line feed and that neither it nor the trailing bytes were kept.
  EXPECT_EQ(response_.responseLine.back(), '}');
  // The helper stores the request before it writes its reply, so once Send has returned the line
  // is sure to be there. The assertion stops the test before the index below could run past the
  // end.
  ASSERT_EQ(helper.requests().size(), 1u);
  EXPECT_EQ(helper.requests()[0],
            "{\"cmd\":\"start\",\"opId\":\"ui-1\",\"shareUrl\":\"vless://x@h:1\","
            "\"routingMode\":\"rule\",\"routingRules\":[],\"diagnostics\":true}");
  // The peer check saw both ends of this very connection.
  ASSERT_TRUE(seen_peer_ && seen_local_);
  // The helper's port must be on the peer side. With the two ends swapped, the check would look up
  // the wrong row in the table of connections.
  EXPECT_EQ(seen_peer_->port, helper.port());
  EXPECT_EQ(seen_local_->address.family, korvix::platform::AddressFamily::kIPv4);

  // A reply with "ok" false is still an exchange; its texts are decoded.
  helper.Script(ScriptedHelper::Action::kReply,
                "{\"ok\":false,\"error\":\"bad \\\"link\\\" \\u003cx\\u003e\","
                "\"errorCode\":\"share_invalid\"}\n");
  // True although the helper refused the command: its refusal arrives in the response's error and
  // errorCode, while Send's own error stays for exchanges that did not complete.
  ASSERT_TRUE(Send(Status(), &error));
  EXPECT_FALSE(response_.ok);
  EXPECT_EQ(response_.error, "bad \"link\" <x>");
  EXPECT_EQ(response_.errorCode, "share_invalid");
  EXPECT_TRUE(response_.state.empty());
}

TEST_F(EngineClientTest, FailuresAfterConnecting) {
  ScriptedHelper helper;
  ASSERT_TRUE(helper.ok());
  WriteRecord(helper.address());
  std::string error;
  EngineExchangeFailure failure;

  // A listener that is not the helper gets no request.
  accept_peer_ = false;
  // The verdict falls between connecting and sending. The helper then reads the end of the
  // connection without a line feed and records nothing, which the check of requests() below relies
  // on.
  EXPECT_FALSE(Send(Status(), &error, &failure));
  EXPECT_EQ(error, "engine identity rejected");
  EXPECT_EQ(failure, EngineExchangeFailure::kIdentity);
  accept_peer_ = true;
  EXPECT_TRUE(helper.requests().empty());

  // The helper still reads the whole request before it closes, so this failure belongs to waiting
  // for the reply, not to sending.
  helper.Script(ScriptedHelper::Action::kClose);
  EXPECT_FALSE(Send(Status(), &error, &failure));
  EXPECT_EQ(error, "incomplete engine response");
  EXPECT_EQ(failure, EngineExchangeFailure::kClosed);

  // A partial line and then the end of the connection.
  helper.Script(ScriptedHelper::Action::kReply, "{\"ok\":true");
  EXPECT_FALSE(Send(Status(), &error, &failure));
  EXPECT_EQ(failure, EngineExchangeFailure::kClosed);

  // The receive time-out applies to each receive; a bounded time-out also bounds the connect.
  helper.Script(ScriptedHelper::Action::kHold);
  // The held connection is neither answered nor closed, so only the time-out of 150 ms can end
  // this call.
  EXPECT_FALSE(Send(Status(150), &error, &failure));
  EXPECT_EQ(error, "incomplete engine response");
  // A closed connection, a time-out and an oversized reply share one error text. Callers that need
  // to tell them apart must use the failure value.
  EXPECT_EQ(failure, EngineExchangeFailure::kTimedOut);
}

TEST_F(EngineClientTest, ReplyLimit) {
  ScriptedHelper helper;
  ASSERT_TRUE(helper.ok());
  WriteRecord(helper.address());
  std::string error;
  EngineExchangeFailure failure;
  // The line with its line feed fits exactly.
  std::string fits =
      "{\"ok\":true,\"state\":\"" + std::string(kEngineReplyLimit - 23, 'x') + "\"}\n";
  // The 23 is the text around the filler: 20 bytes up to the opening quote of the state, then the
  // closing quote, the brace and the line feed. This assertion catches an edit of the literal that
  // leaves the number behind.
  ASSERT_EQ(fits.size(), kEngineReplyLimit);
  helper.Script(ScriptedHelper::Action::kReply, fits);
  ASSERT_TRUE(Send(Status(), &error)) << error;
  EXPECT_EQ(response_.state.size(), kEngineReplyLimit - 23);

  // One more byte before the line feed makes the reply one byte longer than the limit. The line
  // feed itself no longer fits, so the line never counts as complete.
  helper.Script(ScriptedHelper::Action::kReply, fits.substr(0, fits.size() - 1) + "x\n");
  EXPECT_FALSE(Send(Status(), &error, &failure));
  EXPECT_EQ(error, "incomplete engine response");
  EXPECT_EQ(failure, EngineExchangeFailure::kTooLarge);
}

TEST(EngineRequestLine, FieldsOrderAndEscapes) {
  struct Case {
    const char* name;
    EngineCommandRequest req;
    std::string line;
  };
  EngineCommandRequest prepare;
  prepare.command = "prepare";
  EngineCommandRequest rules;
  rules.command = "reload";
  rules.opId = "ui-2";
  rules.routingMode = korvix::engine_wire::RoutingMode::global;
  rules.routingRules = {"{\"type\":\"field\",\"domain\":[\"full:a.b\"]}",
                        "x\x01\x1f\"\\\x7f\xc3\xa9"};
  EngineCommandRequest diag;
  diag.command = "status";
  diag.shareUrl = "vless://u@h:443?a=b#n";
  diag.diagnostics = true;
  // An empty operation id or link and a false diagnostics flag leave their keys out altogether.
  // The routing mode and the rules are written even when they hold their defaults, the rules then
  // as an empty array.
  const Case cases[] = {
      {"no operation id, no link", prepare,
       "{\"cmd\":\"prepare\",\"routingMode\":\"rule\",\"routingRules\":[]}\n"},
      {"rules as JSON strings, controls as \\u00xx, bytes from 0x7f as they are", rules,
       "{\"cmd\":\"reload\",\"opId\":\"ui-2\",\"routingMode\":\"global\",\"routingRules\":["
       "\"{\\\"type\\\":\\\"field\\\",\\\"domain\\\":[\\\"full:a.b\\\"]}\","
       "\"x\\u0001\\u001f\\\"\\\\\x7f\xc3\xa9\"]}\n"},
      {"link without id, diagnostics last", diag,
       "{\"cmd\":\"status\",\"shareUrl\":\"vless://u@h:443?a=b#n\",\"routingMode\":\"rule\","
       "\"routingRules\":[],\"diagnostics\":true}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildEngineRequestLine(c.req), c.line);
  }
}

TEST(EngineReply, LenientReading) {
  struct Case {
    const char* line;
    bool ok;
    const char* state;
    const char* error;
  };
  const Case cases[] = {
      {"{\"state\":\"Idle\"}", false, "Idle", ""},                   // "ok" absent
      {"{\"ok\":\"true\",\"state\":5}", false, "", ""},              // wrong types are absent
      {"{\"OK\":true,\"State\":\"Running\"}", true, "Running", ""},  // keys ignoring case
      {"{\"ok\":false,\"ok\":true}", true, "", ""},                  // the last repeat wins
      // Text inside another value is no key of the reply.
      {"{\"error\":\"\\\"ok\\\":true \\\"state\\\":\\\"Running\\\"\"}", false, "",
       "\"ok\":true \"state\":\"Running\""},
      {"not json", false, "", ""},
      {"[true]", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new response for each row, so a field that the reader finds no usable value for shows its
    // default and not the row before.
    EngineIpcResponse r;
    ReadEngineReply(c.line, &r);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(EngineReply, DecodeBase64Limits) {
  // The longest input is all 'A', the digit for zero, so every group of four gives three zero
  // bytes. That is where the expected length of limit / 4 * 3 comes from. The next case adds one
  // whole group, so its length alone can be the reason for the refusal.
  const std::string max_ok(kDiagnosticsTextLimit, 'A');
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Refused input gives an empty string, the same as empty input, and never a decoded beginning.
  // For "aA==" the digits 26 and 0 give the bits 011010 000000, whose first eight are 0x68, 'h'.
  const Case cases[] = {
      {"plain", "aGk=", "hi"},
      {"two pads", "aA==", "h"},
      {"no pad", "aGVs", "hel"},
      {"longest accepted", max_ok, std::string(kDiagnosticsTextLimit / 4 * 3, '\0')},
      {"one too long", max_ok + "AAAA", ""},
      {"empty", "", ""},
      {"not a multiple of four", "aGk", ""},
      {"line break", "aGk=\naGk=", ""},
      {"blank", "aG k", ""},
      {"pad in the middle", "aG=k", ""},
      {"pad in second place", "a===", ""},
      {"pad before the last group", "aA==aGk=", ""},
      {"url alphabet", "a-_=", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeBase64(c.in), c.out);
  }
}

// The peer check over scripted tables, images and signatures, for a connection from
// 127.0.0.1:50000 to the listener on 127.0.0.1:41000.
class VerifyEnginePeerTest : public ::testing::Test {
 protected:
  const korvix::platform::IpEndpoint local{korvix::platform::IpAddress::V4(127, 0, 0, 1), 50000};
  const korvix::platform::IpEndpoint peer{korvix::platform::IpAddress::V4(127, 0, 0, 1), 41000};
  korvix::platform::fake::FakeTcpOwnerTable table;
  korvix::platform::fake::FakeProcessImages images;
  korvix::platform::fake::FakeCodeTrust trust;
};

TEST_F(VerifyEnginePeerTest, OwnerImageAndSignature) {
  using korvix::platform::ProcessImage;
  const std::string helper = "C:\\Korvix\\korvix-divorovovu.exe";
  const std::string plugin = "C:\\Korvix\\korvix_engine_plugin.dll";
  TcpOwnerRow ours;  // the client's own end comes first and must not be taken for the helper's
  ours.state = TcpState::kEstablished;
  ours.local = local;
  ours.remote = peer;
  ours.pid = 10;
  TcpOwnerRow theirs = ours;
  // The table lists a loopback connection twice, once from each end. The helper's row is the one
  // whose local end is the client's peer, so the two ends are swapped here.
  theirs.local = peer;
  theirs.remote = local;
  theirs.pid = 20;
  trust.trusted[helper] = true;
  // Built once, before the loop fills the fakes, so it has to refer to them and not copy them. The
  // last value is the plug-in's user id. Without one, the empty EndpointRecord passed below does
  // not stand in the way of acceptance.
  PeerCheckDeps deps{table, images, trust, korvix::platform::kWindowsPathRules, std::nullopt};

  struct Case {
    const char* name;
    std::vector<TcpOwnerRow> rows;
    ProcessImage image;
    bool table_fails;
    bool expect;
  };
  const ProcessImage ok{ProcessImage::Status::kOk, helper};
  // Process id 0 stands for an owner that cannot be seen. The check then falls back on whoever
  // listens at the peer's address, and refuses when there is no such row.
  TcpOwnerRow unseen = theirs;
  unseen.pid = 0;
  TcpOwnerRow listener;
  listener.state = TcpState::kListen;
  listener.local = peer;
  listener.pid = 20;
  TcpOwnerRow other_listener = listener;
  other_listener.pid = 10;
  // Paths are compared after normalising. In the second row the "\\?\" prefix is dropped, "sub\.."
  // cancels out and case is ignored, which leaves the expected path. One extra character in the
  // file name, as in the third row, is enough for a refusal.
  const Case cases[] = {
      {"the helper", {ours, theirs}, ok, false, true},
      {"verbatim prefix and case",
       {ours, theirs},
       {ProcessImage::Status::kOk, "\\\\?\\c:\\korvix\\sub\\..\\KORVIX-DIVOROVOVU.EXE"},
       false,
       true},
      {"another program",
       {ours, theirs},
       {ProcessImage::Status::kOk, "C:\\Korvix\\korvix-divorovovu2.exe"},
       false,
       false},
      {"image unreadable", {ours, theirs}, {ProcessImage::Status::kQueryFailed, ""}, false, false},
      {"no row for the connection", {ours}, ok, false, false},
      {"owner not visible and no listener", {ours, unseen}, ok, false, false},
      {"not accepted yet: the listener's owner", {ours, unseen, listener}, ok, false, true},
      {"not accepted yet, another program listens",
       {ours, unseen, other_listener},
       ok,
       false,
       false},
      {"table unreadable", {ours, theirs}, ok, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.rows = c.rows;
    table.failure = c.table_fails ? TableStatus::kUnavailable : TableStatus::kFound;
    images.images.clear();
    images.images[20] = c.image;
    // The client's own process has a readable image that is not the helper. Taking the client's
    // row or its listener for the helper's therefore ends in a refusal.
    images.images[10] = {ProcessImage::Status::kOk, "C:\\Korvix\\Korvix.exe"};
    EXPECT_EQ(VerifyEnginePeer(local, peer, EndpointRecord{}, helper, plugin, deps), c.expect);
  }
  // The file checked is the expected one, signed like the plug-in's own module.
  table.rows = {theirs};
  table.failure = TableStatus::kFound;
  images.images[20] = ok;
  // The loop has left its own entries here. Without clearing them, the count of exactly one
  // verification below would not hold.
  trust.verified.clear();
  EXPECT_TRUE(VerifyEnginePeer(local, peer, EndpointRecord{}, helper, plugin, deps));
  ASSERT_EQ(trust.verified.size(), 1u);
  EXPECT_EQ(trust.verified[0], helper);
  EXPECT_EQ(trust.last_same_signer_as, plugin);
  // No module to compare the signer with: refused, not waved through.
  EXPECT_FALSE(VerifyEnginePeer(local, peer, EndpointRecord{}, helper, "", deps));
  // The rows and the image still match. Only the signature verdict changes, which shows that the
  // right path alone is not enough.
  trust.trusted[helper] = false;
  EXPECT_FALSE(VerifyEnginePeer(local, peer, EndpointRecord{}, helper, plugin, deps));
}

// Where sockets and files carry their users: a desktop user's plug-in accepts its root helper,
// whose process it may not see, only from what it can see (root made the socket and wrote the
// record), and refuses whatever else listens on the recorded port.
TEST_F(VerifyEnginePeerTest, DesktopUserFacingARootHelper) {
  using korvix::platform::ProcessImage;
  const std::string helper = "/opt/korvix/korvix-divorovovu";
  const std::string plugin = "/opt/korvix/libkorvix_engine_plugin.so";
  constexpr uint32_t kUser = 1000, kOther = 1001;
  // Process 30 runs the helper's file and process 31 another program. Id 0 has no image, so those
  // rows must be judged by user ids.
  images.images[30] = {ProcessImage::Status::kOk, helper};
  images.images[31] = {ProcessImage::Status::kOk, "/home/user/listen"};
  trust.trusted[helper] = true;

  // The accepted end of our connection, made by `uid` and seen held by `pid` (0: not visible).
  auto accepted = [](std::optional<uint32_t> uid, uint32_t pid) {
    TcpOwnerRow r;
    r.state = TcpState::kEstablished;
    // The row is seen from the helper's side: its local end is the fixture's peer and its remote
    // end the fixture's local. Other values would match no connection, and every case would be
    // refused for that reason alone.
    r.local = {korvix::platform::IpAddress::V4(127, 0, 0, 1), 41000};
    r.remote = {korvix::platform::IpAddress::V4(127, 0, 0, 1), 50000};
    r.pid = pid;
    r.uid = uid;
    return r;
  };
  EndpointRecord root_record;
  root_record.status = EndpointRecord::Status::kOk;
  root_record.first_line = "127.0.0.1:41000";
  root_record.owner = 0;
  EndpointRecord user_record = root_record;
  user_record.owner = kUser;
  EndpointRecord ownerless = root_record;
  // An unknown owner is an empty optional and must stay distinct from 0, which means root. Reading
  // it as 0 would turn this refusal into an acceptance.
  ownerless.owner.reset();

  struct Case {
    const char* name;
    std::optional<uint32_t> plugin_uid;
    TcpOwnerRow row;
    EndpointRecord record;
    bool helper_trusted;
    bool expect;
  };
  // For user 1000 with a hidden holder, three things must hold together: the socket belongs to
  // user 0, the record belongs to user 0 and the helper file passes the trust check. The next rows
  // break one at a time. A visible holder running the helper's own file does not help when the
  // socket belongs to user 1000. For a root plug-in the record's owner does not count, but a
  // hidden holder is refused.
  const Case cases[] = {
      {"root helper, root record, trusted install", kUser, accepted(0, 0), root_record, true, true},
      {"the helper file is no trusted install", kUser, accepted(0, 0), root_record, false, false},
      {"the record was written by the user", kUser, accepted(0, 0), user_record, true, false},
      {"the record's owner is unknown", kUser, accepted(0, 0), ownerless, true, false},
      {"a process of the desktop user listens", kUser, accepted(kUser, 31), root_record, true,
       false},
      {"the desktop user runs the helper's own file", kUser, accepted(kUser, 30), root_record, true,
       false},
      {"another user's process listens (not visible)", kUser, accepted(kOther, 0), root_record,
       true, false},
      {"the socket's user is unknown", kUser, accepted(std::nullopt, 0), root_record, true, false},
      // As root every holder is visible: the image decides, and a root-made socket is needed.
      {"root plug-in, root helper", 0u, accepted(0, 30), user_record, true, true},
      {"root plug-in, another user runs the helper's file", 0u, accepted(kOther, 30), root_record,
       true, false},
      {"root plug-in, a root process of another program", 0u, accepted(0, 31), root_record, true,
       false},
      {"root plug-in, holder not visible", 0u, accepted(0, 0), root_record, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    table.rows = {c.row};
    trust.trusted[helper] = c.helper_trusted;
    // Built inside the loop because the plug-in's user id differs from row to row.
    PeerCheckDeps deps{table, images, trust, korvix::platform::kPosixPathRules, c.plugin_uid};
    EXPECT_EQ(VerifyEnginePeer(local, peer, c.record, helper, plugin, deps), c.expect);
  }
}

}  // namespace
}  // namespace korvix_engine
