/*
 * Runs JSON command lines through a Handler built on a fake engine rig and compares the exact
 * reply bytes. Tests set the fixture's flags first, then call Line or Start, which build the
 * handler on first use and send one request through handleLine and EncodeResponse. The rig stays
 * reachable, so a test can inject an error or inspect recorded inputs between two requests to the
 * same handler. The framing tests go through an in-memory Pipe, one test uses a real loopback
 * socket, and the last checks marker deletion on the real file system.
 */
#include "engine_helper/ipc/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine_helper/diagnostics/diagnostics.h"
#include "engine_helper/engine/fakes.h"
#include "korvix/platform/tcp_listener.h"
#include "support/base64/base64.h"

namespace korvix::ipc {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kShare[] = "vless://0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b@node.example.com:443";

class HandlerTest : public ::testing::Test {
 protected:
  // Builds the handler on the first call and keeps it, so recovery_pending_ and
  // with_journal_checks_ count only if set before that call. damaged_ is read through the captured
  // this on each callback and may change later. The lazy step takes no lock.
  Handler& handler() {
    if (!handler_) {
      HandlerOptions o;
      o.RecoveryPending = recovery_pending_;
      o.ring = &rig_.ring;
      o.marker_dirs = {"/var/run", "/app/korvix-divorovovu", "/app/korvix-xrayengine"};
      o.clear_marker = [this](const std::string& dir) { cleared_.push_back(dir); };
      if (with_journal_checks_) {
        o.journal_damaged = [this] { return damaged_; };
        // Counts each call, even one that finds nothing damaged. Setting the record aside also
        // clears the fake journal's error, so the recovery that follows can succeed.
        o.set_aside_damaged_journal = [this]() -> Result<bool> {
          ++set_aside_calls_;
          if (!damaged_) return false;
          damaged_ = false;
          rig_.journal.recover_error = Error();
          return true;
        };
      }
      handler_ = std::make_unique<Handler>(rig_.engine(), std::move(o));
    }
    return *handler_;
  }
  // Gives the bytes a client would receive, including the closing line feed.
  std::string Line(std::string_view line) { return EncodeResponse(handler().handleLine(line)); }
  // The opId is spliced in without JSON escaping, so pass only text that needs none.
  std::string Start(std::string op = "ui-1") {
    return Line(R"({"cmd":"start","opId":")" + op + R"(","shareUrl":")" + kShare + "\"}");
  }

  // Declared before handler_ and therefore destroyed after it, because the handler is given the
  // rig's engine and a pointer to its ring.
  engine::fake::EngineRig rig_;
  // Copied into the options once; changing it after the first handler() call has no effect.
  bool recovery_pending_ = false;
  bool with_journal_checks_ = false;
  bool damaged_ = false;  // the journal's record cannot be read; recovery fails on it
  int set_aside_calls_ = 0;
  // Folders passed to clear_marker, in call order; no real folder is touched.
  std::vector<std::string> cleared_;
  std::unique_ptr<Handler> handler_;
};

TEST_F(HandlerTest, StatusAlwaysAnswersOk) {
  // The command is matched after trimming and lower-casing, so " Status " works. Empty members
  // such as error are absent from the reply.
  EXPECT_EQ(Line(R"({"Cmd":" Status "})"),
            "{\"diagnosticsAvailable\":true,\"ok\":true,\"state\":\"Idle\",\"coreVersion\":\"v1.2."
            "3\"}\n");
  rig_.tun.open_error = Error::New("driver <missing>");
  ASSERT_EQ(Start(),
            "{\"ok\":false,\"state\":\"Failed\",\"error\":\"windows owned Wintun: driver "
            "\\u003cmissing\\u003e\",\"errorCode\":\"start\"}\n");
  // Here ok means that the status request was answered, not that the engine is well: the state is
  // Failed, and the error text and code of the failed start are repeated.
  EXPECT_EQ(Line(R"({"cmd":"status"})"),
            "{\"diagnosticsAvailable\":true,\"ok\":true,\"state\":\"Failed\",\"coreVersion\":"
            "\"v1.2.3\",\"error\":\"windows owned Wintun: driver \\u003cmissing\\u003e\","
            "\"errorCode\":\"start\"}\n");
}

TEST_F(HandlerTest, StatusCarriesTheSnapshotWhenAsked) {
  ASSERT_THAT(Start(), HasSubstr("\"ok\":true"));
  Response r = handler().handleLine(R"({"cmd":"status","diagnostics":true})");
  // The right side takes a second snapshot, so this holds only while nothing is logged between the
  // two.
  EXPECT_EQ(r.DiagnosticLogsBase64, rig_.ring.SnapshotBase64For(false));
  auto text = base64::Std().Decode(r.DiagnosticLogsBase64);
  ASSERT_TRUE(text.ok());
  // The start line is there, the share link's secrets are not.
  EXPECT_THAT(*text, HasSubstr("helper start op=ui-1 share="));
  EXPECT_THAT(*text, Not(HasSubstr("0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b")));
  // Without the flag the member stays empty, and EncodeResponse then leaves it out of the reply.
  EXPECT_EQ(handler().handleLine(R"({"cmd":"status"})").DiagnosticLogsBase64, "");
}

TEST_F(HandlerTest, CommandErrorsOnTheWire) {
  // The message quotes the normalised name, so "UnInstall_Self" comes back in lower case. Replies
  // to lines that fail parsing carry no state.
  EXPECT_EQ(Line(R"({"cmd":"UnInstall_Self"})"),
            R"({"ok":false,"error":"forbidden command \"uninstall_self\"","errorCode":"cmd"})"
            "\n");
  EXPECT_EQ(Line(R"({"cmd":"start","flushDns":true})"),
            R"({"ok":false,"error":"flushDns requires prepare","errorCode":"cmd"})"
            "\n");
  // Shows that the refused start never got as far as the assembler.
  EXPECT_TRUE(rig_.assembler.inputs.empty());
  EXPECT_THAT(Line("{"), HasSubstr("\"errorCode\":\"cmd\""));
}

TEST_F(HandlerTest, StartAndReloadReplies) {
  EXPECT_EQ(Start("ui-1"), "{\"ok\":true,\"state\":\"Running\"}\n");
  // A second start does not replace the first: it fails as busy while the state stays Running.
  EXPECT_EQ(Start("ui-2"), R"({"ok":false,"state":"Running","error":"busy","errorCode":"start"})"
                           "\n");
  EXPECT_EQ(Line(R"({"cmd":"reload","opId":"ui-3","shareUrl":"vless://x"})"),
            "{\"ok\":true,\"state\":\"Running\"}\n");
  // The accepted reload took over the operation id; the refused ui-2 left no trace.
  EXPECT_EQ(rig_.engine().GetStatus().OpID, "ui-3");
  rig_.core.test_error = Error::New("bad outbound");
  // The core's test error fails the reload, and the reported state becomes Failed although a
  // session was running before.
  EXPECT_EQ(Line(R"({"cmd":"reload","opId":"ui-4"})"),
            R"({"ok":false,"state":"Failed","error":"bad outbound","errorCode":"reload"})"
            "\n");
}

TEST_F(HandlerTest, RecoveryPendingUntilAStopSucceeds) {
  recovery_pending_ = true;
  // This refusal has no state member, unlike a failure reported by the engine itself.
  const std::string refused =
      R"({"ok":false,"error":"network recovery unverified","errorCode":"recovery_pending"})"
      "\n";
  EXPECT_EQ(Start(), refused);
  EXPECT_EQ(Line(R"({"cmd":"reload"})"), refused);
  // Status is still answered while recovery is pending, with the flag as its last member.
  EXPECT_THAT(Line(R"({"cmd":"status"})"), HasSubstr(",\"recoveryPending\":true}"));
  EXPECT_TRUE(rig_.assembler.inputs.empty());

  // A stop that fails must leave the gate closed, so the next start gets the same refusal as
  // before.
  rig_.journal.recover_error = Error::New("routes remain");
  EXPECT_EQ(Line(R"({"cmd":"stop"})"), R"({"ok":false,"error":"routes remain","errorCode":"stop"})"
                                       "\n");
  EXPECT_EQ(Start(), refused);
  // Status reports the same recovery text under the code "recovery", whereas the stop that hit it
  // answered with "stop".
  EXPECT_THAT(Line(R"({"cmd":"status"})"),
              HasSubstr(R"("state":"Failed","coreVersion":"v1.2.3","error":"routes remain",)"
                        R"("errorCode":"recovery","recoveryPending":true})"));

  // A default Error means success, so the next stop can recover and open the gate.
  rig_.journal.recover_error = Error();
  EXPECT_EQ(Line(R"({"cmd":"stop","opId":"stop-1"})"), "{\"ok\":true,\"state\":\"Idle\"}\n");
  EXPECT_FALSE(handler().RecoveryPending());
  EXPECT_EQ(Start(), "{\"ok\":true,\"state\":\"Running\"}\n");
}

// A damaged record refuses every command that recovers with its own code, until the network
// reset's stop sets it aside; an ordinary stop never does.
TEST_F(HandlerTest, ADamagedJournalIsNamedAndOnlyTheResetSetsItAside) {
  recovery_pending_ = true;
  with_journal_checks_ = true;
  damaged_ = true;
  rig_.journal.recover_error = Error::New("corrupt recovery record");
  // Start keeps the general refusal text and only its code changes; prepare and stop below carry
  // the journal's own message.
  EXPECT_EQ(Start(), R"({"ok":false,"error":"network recovery unverified",)"
                     R"("errorCode":"recovery_damaged"})"
                     "\n");
  EXPECT_THAT(Line(R"({"cmd":"prepare"})"),
              HasSubstr(R"("error":"corrupt recovery record","errorCode":"recovery_damaged"})"));
  EXPECT_THAT(Line(R"({"cmd":"stop","opId":"stop-1"})"),
              HasSubstr(R"("errorCode":"recovery_damaged"})"));
  // Start, prepare and a stop with an ordinary opId have all run by now, and none of them set the
  // record aside.
  EXPECT_EQ(set_aside_calls_, 0);

  // The opId "recover" is what tells this stop from the one with "stop-1".
  EXPECT_EQ(Line(R"({"cmd":"stop","opId":"recover"})"), "{\"ok\":true,\"state\":\"Idle\"}\n");
  EXPECT_EQ(set_aside_calls_, 1);
  EXPECT_FALSE(handler().RecoveryPending());
  EXPECT_EQ(Start(), "{\"ok\":true,\"state\":\"Running\"}\n");

  // A recovery that fails for another reason keeps its code; the reset finds nothing to set aside.
  rig_.journal.recover_error = Error::New("network owner still alive");
  // damaged_ is false by now, so the callback returns false and recover_error survives. The stop
  // then fails under its usual code.
  EXPECT_EQ(Line(R"({"cmd":"stop","opId":"recover"})"),
            R"({"ok":false,"error":"network owner still alive","errorCode":"stop"})"
            "\n");
  EXPECT_EQ(set_aside_calls_, 2);
}

TEST_F(HandlerTest, PrepareReplies) {
  ASSERT_THAT(Start(), HasSubstr("\"ok\":true"));
  // A caller's asset folder is refused before the engine is touched.
  EXPECT_EQ(Line(R"({"cmd":"prepare","assetsDir":"C:\\evil"})"),
            R"({"ok":false,"error":"caller asset paths forbidden","errorCode":"assets"})"
            "\n");
  // The refused prepare left the running session alone.
  EXPECT_EQ(rig_.engine().GetStatus().State, "Running");
  // This refusal comes from the engine, so it carries the state; the asset refusal above does not.
  EXPECT_EQ(Line(R"({"cmd":"prepare"})"),
            R"({"ok":false,"state":"Running","error":"cannot prepare while engine is active",)"
            R"("errorCode":"prepare"})"
            "\n");
  ASSERT_THAT(Line(R"({"cmd":"stop"})"), HasSubstr("\"ok\":true"));

  // The rig's DNS refresh fails, which fails the whole prepare even though the engine is idle.
  EXPECT_EQ(Line(R"({"cmd":"prepare","flushDns":true})"),
            R"({"ok":false,"state":"Idle","error":"DNS cache refresh failed","errorCode":"dns"})"
            "\n");
  // Markers are cleared only once prepare has succeeded, so the DNS failure must leave them in
  // place.
  EXPECT_TRUE(cleared_.empty());
  EXPECT_EQ(Line(R"({"cmd":"prepare"})"), R"({"ok":true,"state":"Idle","coreVersion":"v1.2.3"})"
                                          "\n");
  // Each folder of marker_dirs is cleared once, in the order given.
  EXPECT_THAT(cleared_,
              ElementsAre("/var/run", "/app/korvix-divorovovu", "/app/korvix-xrayengine"));
}

// Calls startOpts directly on parsed requests, so the mapping is checked without starting the
// engine.
TEST_F(HandlerTest, StartOptions) {
  struct Case {
    const char* line;
    bool global;
    const char* level;
  };
  // The log level follows each request's own values: a debugLog start does not make the next
  // start's core verbose.
  const Case cases[] = {
      {R"({"cmd":"start","routingMode":" GLOBAL "})", true, "info"},
      {R"({"cmd":"start","routingMode":"rule"})", false, "info"},
      {R"({"cmd":"start","diagnostics":true})", false, "debug"},
      {R"({"cmd":"start","debugLog":true})", false, "debug"},
      {R"({"cmd":"start"})", false, "info"},
  };
  // One handler serves all rows on purpose: the plain start comes after the debug rows, so a level
  // carried over between requests would show up there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto req = ParseRequest(c.line);
    ASSERT_TRUE(req.ok());
    engine::StartOptions o = handler().startOpts(*req);
    EXPECT_EQ(o.Global, c.global);
    EXPECT_EQ(o.LogLevel, c.level);
    EXPECT_FALSE(o.KeepTunnel);
  }
  auto req = ParseRequest(R"({"cmd":"start","opId":"ui-7","shareUrl":"vless://a",)"
                          R"("routingRules":["","{\"type\":\"field\"}",""]})");
  ASSERT_TRUE(req.ok());
  engine::StartOptions o = handler().startOpts(*req);
  EXPECT_EQ(o.OpID, "ui-7");
  EXPECT_EQ(o.ShareURL, "vless://a");
  // Empty rule texts are dropped: of the three entries only the middle one remains, its text
  // unchanged.
  EXPECT_THAT(o.Rules, ElementsAre(R"({"type":"field"})"));
}

TEST_F(HandlerTest, DebugStartOpensAFullDebugWindow) {
  ASSERT_THAT(Line(R"({"cmd":"start","opId":"ui-1","debugLog":true})"), HasSubstr("\"ok\":true"));
  // The debug level must reach the assembler's input, not just the start options.
  EXPECT_EQ(rig_.assembler.inputs.back().log_level, "debug");
  // The ring's session is labelled with the request's opId.
  EXPECT_EQ(rig_.ring.SessionLabel(), "ui-1");
}

// In-memory connection: the input is handed out in chunks of `chunk` bytes.
struct Pipe final : Reader, Writer {
  std::string input;
  // Small enough to split a command: a 17-byte status line with its LF arrives as 7, 7 and 3
  // bytes.
  size_t chunk = 7;
  size_t at = 0;
  Error read_error;  // after the input
  std::string output;
  // Number of writes that still succeed; at 0 the very next one fails.
  int writes_left = 1000;

  // Once the input is used up it returns read_error if one is set, otherwise 0 bytes, which means
  // a normal end.
  Result<size_t> Read(char* data, size_t size) override {
    if (at == input.size()) {
      if (!read_error.ok()) return read_error;
      return size_t{0};
    }
    // The smallest of buffer size, chunk and remaining input: a 4096-byte buffer, chunk 7 and 3
    // bytes left give 3, so neither side is overrun.
    size_t n = std::min({size, chunk, input.size() - at});
    input.copy(data, n, at);
    at += n;
    return n;
  }
  Error Write(std::string_view data) override {
    // The test uses the value before the decrement, so 0 fails at once, and later writes fail too.
    if (writes_left-- <= 0) return Error::New("broken pipe");
    output += data;
    return {};
  }
};

TEST_F(HandlerTest, ServeIOFraming) {
  const std::string status =
      "{\"diagnosticsAvailable\":true,\"ok\":true,\"state\":\"Idle\",\"coreVersion\":\"v1.2.3\"}\n";
  const std::string bad =
      "{\"ok\":false,\"error\":\"unknown command \\\"x\\\"\",\"errorCode\":\"cmd\"}\n";
  struct Case {
    const char* name;
    std::string input;
    std::string output;
  };
  // Blank lines get no reply, and a last line without LF is still answered when the input ends
  // normally.
  const std::vector<Case> cases = {
      {"two lines in order", "{\"cmd\":\"status\"}\n{\"cmd\":\"x\"}\n", status + bad},
      {"CR LF", "{\"cmd\":\"status\"}\r\n{\"cmd\":\"x\"}\r\n", status + bad},
      {"empty lines", "\n\r\n{\"cmd\":\"status\"}\n\n", status},
      {"last line without LF", "{\"cmd\":\"x\"}\n{\"cmd\":\"status\"}", bad + status},
      {"last line CR without LF", "{\"cmd\":\"status\"}\r", status},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    // Single bytes put CR and LF into separate reads, while 1 MiB delivers the whole input at
    // once; the framing must not depend on either.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
      Pipe p;
      p.input = c.input;
      p.chunk = chunk;
      // One Pipe is both reader and writer. A normal end of input counts as success, even after a
      // command was refused.
      EXPECT_TRUE(handler().ServeIO(p, p).ok());
      EXPECT_EQ(p.output, c.output);
    }
  }
}

TEST_F(HandlerTest, ServeIOLineLimit) {
  const std::string cmd = R"({"cmd":"status"})";
  // Pads with trailing spaces, which JSON allows, so the line stays a valid command. text_size
  // must not be below the 16 bytes of cmd, or the unsigned subtraction wraps.
  auto padded = [&](size_t text_size) { return cmd + std::string(text_size - cmd.size(), ' '); };
  for (size_t chunk : {size_t{4096}, size_t{1} << 20}) {
    SCOPED_TRACE(chunk);
    // The longest line, with and without a CR before its LF, and as the last line.
    for (const std::string& input :
         {padded(kMaxLine) + "\n", padded(kMaxLine - 1) + "\r\n", padded(kMaxLine)}) {
      Pipe p;
      p.input = "{\"cmd\":\"status\"}\n" + input;
      p.chunk = chunk;
      EXPECT_TRUE(handler().ServeIO(p, p).ok());
      // Each reply ends in exactly one LF, so counting them counts the replies.
      EXPECT_EQ(std::count(p.output.begin(), p.output.end(), '\n'), 2);
    }
    // One byte more ends the connection; the earlier reply stays sent, nothing after it is read.
    for (const std::string& input :
         {padded(kMaxLine + 1) + "\n", padded(kMaxLine) + "\r\n", padded(kMaxLine + 1)}) {
      Pipe p;
      // For the input without its own LF, the trailing status text simply joins the oversized
      // line; for the other two it is a separate line that must stay unanswered.
      p.input = "{\"cmd\":\"status\"}\n" + input + "{\"cmd\":\"status\"}\n";
      p.chunk = chunk;
      EXPECT_FALSE(handler().ServeIO(p, p).ok());
      EXPECT_EQ(std::count(p.output.begin(), p.output.end(), '\n'), 1);
    }
  }
}

TEST_F(HandlerTest, ServeIOEndsOnReadOrWriteFailure) {
  Pipe p;
  // The second command is complete JSON but lacks its LF. After a normal end it would be answered;
  // after a read error it must not be.
  p.input = "{\"cmd\":\"status\"}\n{\"cmd\":\"status\"}";
  p.read_error = Error::New("i/o timeout", ErrorKind::kTimeout);
  // A read failure ends the connection without a reply for the unfinished line.
  EXPECT_EQ(handler().ServeIO(p, p).message(), "i/o timeout");
  EXPECT_EQ(std::count(p.output.begin(), p.output.end(), '\n'), 1);

  Pipe w;
  w.input = "{\"cmd\":\"status\"}\n{\"cmd\":\"start\"}\n";
  // The reply to the first line already fails to go out, and ServeIO hands back that write error.
  w.writes_left = 0;
  EXPECT_EQ(handler().ServeIO(w, w).message(), "broken pipe");
  EXPECT_TRUE(rig_.assembler.inputs.empty());  // the second line was never run
}

// One lock over all connections: a status sent during a start answers after it.
TEST_F(HandlerTest, StatusWaitsBehindARunningStart) {
  // Guards in_start and release, which the starting thread and the test thread use to signal each
  // other.
  std::mutex mu;
  std::condition_variable cv;
  bool in_start = false, release = false;
  // Runs inside the start and parks it there until the test sets release.
  rig_.assembler.during = [&] {
    std::unique_lock<std::mutex> lock(mu);
    in_start = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  // Builds the handler here, before any thread exists, since two threads calling handler() for the
  // first time would race.
  Handler& h = handler();
  std::string start_reply;
  std::thread starter([&] { start_reply = Start(); });
  {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate also covers a notification sent before this wait began. From here on the start
    // is known to be under way.
    cv.wait(lock, [&] { return in_start; });
  }
  std::atomic<bool> answered{false};
  Response status;
  std::thread asker([&] {
    status = h.handleLine(R"({"cmd":"status"})");
    answered = true;
  });
  // Gives the asker time to answer too early. A slow asker cannot make the check below fail, it
  // only makes the check weaker.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(answered);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
    cv.notify_all();
  }
  // Both joins come before start_reply and status are read, as neither has a lock of its own.
  starter.join();
  asker.join();
  EXPECT_EQ(start_reply, "{\"ok\":true,\"state\":\"Running\"}\n");
  // Running, and not a state from the middle of the start, shows that the status was taken after
  // it finished.
  EXPECT_EQ(status.State, "Running");
}

TEST_F(HandlerTest, ServesALoopbackConnection) {
  auto listener = platform::ListenLoopback();
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  // Only this thread calls handler(), so its unlocked lazy construction is not shared.
  std::thread server([&] {
    auto conn = (*listener)->Accept();
    ASSERT_TRUE(conn.ok());
    (*conn)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(handler().ServeConnection(**conn).ok());
  });
  auto client = platform::ConnectLoopback((*listener)->Port(), std::chrono::seconds(5));
  ASSERT_TRUE(client.ok()) << client.error().message();
  (*client)->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(
      ((*client)->WriteAll("{\"cmd\":\"status\"}\r\n{\"cmd\":\"stop\",\"opId\":\"s\"}\n")).ok());
  std::string got;
  char buf[512];
  // TCP may split or merge the replies, so it reads until two line feeds have arrived.
  while (std::count(got.begin(), got.end(), '\n') < 2) {
    auto n = (*client)->Read(buf, sizeof buf);
    ASSERT_TRUE(n.ok());
    // Zero bytes would mean that the server closed before both replies were sent.
    ASSERT_GT(*n, 0u);
    got.append(buf, *n);
  }
  client->reset();  // the peer's end ends ServeIO without an error
  // ServeConnection returns once the client has closed, so joining before the reset would wait for
  // the server's deadline.
  server.join();
  EXPECT_EQ(got,
            "{\"diagnosticsAvailable\":true,\"ok\":true,\"state\":\"Idle\",\"coreVersion\":"
            "\"v1.2.3\"}\n{\"ok\":true,\"state\":\"Idle\"}\n");
}

TEST(CleanupMarkerTest, DefaultFoldersAndDeletion) {
  std::vector<std::string> dirs = DefaultMarkerDirs();
  // CTest sets APPDATA, so the user's two folders are known there; without it they may not be.
  ASSERT_TRUE(dirs.size() == 3u || dirs.size() == 1u) << dirs.size();
  namespace fs = std::filesystem;
  // The shared folder comes first and is checked from its end upwards, which leaves the root free
  // to differ between platforms.
  EXPECT_EQ(fs::path(dirs[0]).filename(), "run");
  EXPECT_EQ(fs::path(dirs[0]).parent_path().filename(), "var");
  EXPECT_EQ(fs::path(dirs[0]).parent_path().parent_path(), fs::path(dirs[0]).root_path());
  if (dirs.size() == 3u) {
    EXPECT_EQ(fs::path(dirs[1]).filename(), "korvix-divorovovu");
    EXPECT_EQ(fs::path(dirs[2]).filename(), "korvix-xrayengine");
  }

  const fs::path dir = fs::path(KORVIX_BINARY_DIR) / "ipc-marker-test";
  // Removes leftovers of an aborted run, which would otherwise affect the checks.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "cleanup.marker") << "{}";
  // A bystander that must survive; it later serves as the link's target.
  std::ofstream(dir / "other") << "x";
  ClearCleanupMarker(dir.string());
  EXPECT_FALSE(fs::exists(dir / "cleanup.marker"));
  ClearCleanupMarker(dir.string());  // nothing there: ignored
  ClearCleanupMarker("");
  // A link in the marker's place is removed itself, never what it points to.
  std::error_code ec;
  // Creating links may need a privilege, on Windows for instance; the error code then skips the
  // check instead of failing the test.
  fs::create_symlink(dir / "other", dir / "cleanup.marker", ec);
  if (!ec) {
    ClearCleanupMarker(dir.string());
    // symlink_status looks at the link itself, where exists would follow it to its target.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "cleanup.marker")));
    EXPECT_TRUE(fs::exists(dir / "other"));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace korvix::ipc
