/*
 * Exercises ConnectDiagLog, the native part and the export without touching disk, engine or
 * desktop. A settable clock fixes the timestamps, a map takes the written files and a vector the
 * opened folders, so exact text and paths can be compared. The first tests drive the log and the
 * helper functions directly. The last one runs shareLatestConnectDiag on a virtual executor, with
 * nothing recorded, with an engine that answers and with one that never does.
 */
#include "app/shell/debug/connect_diag.h"

#include <gtest/gtest.h>

#include <map>

#include "app/async/testing.h"
#include "korvix/platform/known_folders.h"

namespace korvix::diag {
namespace {

using namespace std::chrono;

// fn() captures this, so a Clock must outlive the logs and export dependencies built from it.
// Changing t later changes the time they see.
struct Clock {
  system_clock::time_point t{microseconds(1772352942123000LL)};
  ConnectDiagLog::Clock fn() {
    return [this] { return t; };
  }
};

// The report names the system the app runs on, never a fixed one.
#if defined(_WIN32)
constexpr const char* kBuildPlatform = "windows";
#else
constexpr const char* kBuildPlatform = "linux";
#endif

TEST(ConnectDiagLog, SessionsLinesAndEnd) {
  Clock c;
  ConnectDiagLog log(c.fn());
  EXPECT_EQ(log.latestForShare(), nullptr);
  // Without a session there is nothing to attach the line to. The call must be harmless, and the
  // line count below shows that the text is not kept for the next session.
  log.line("no session yet");
  log.begin("prod", "abcdefghijklmnop", "Hong Kong", "ui-1-1", "rule", "3.0.3+22");
  const ConnectDiagSession* s = log.latestForShare();
  ASSERT_NE(s, nullptr);
  // begin() writes these lines itself, in this order. The blank in the node label becomes "_", and
  // only the first 8 of the 16 device id characters appear.
  std::vector<std::string> want = {"begin opId=ui-1-1 node=Hong_Kong",
                                   std::string("env platform=") + kBuildPlatform,
                                   "env apiEnv=prod",
                                   "env appId=4",
                                   std::string("env os=") + kBuildPlatform,
                                   "env version=3.0.3+22",
                                   "env imeiPrefix=abcdefgh",
                                   "env routingMode=rule"};
  ASSERT_EQ(s->lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(s->lines[i], "2026-03-01T08:15:42.123Z KorvixConnect " + want[i]);
  }
  size_t before = s->lines.size();
  log.line("share vless://u@h");  // dropped, counts nothing
  // The owner given here differs from the open session's ui-1-1, so the line is dropped.
  log.line("owned by another", std::string("ui-9"));
  EXPECT_EQ(s->lines.size(), before);
  log.api({"POST", "node/connect", "physical"});
  EXPECT_NE(s->lines.back().find("api method=POST path=node/connect transport=physical"),
            std::string::npos);
  log.end("connect_failed", "failed", "ui-2");  // not the open session: nothing
  EXPECT_FALSE(s->ended.has_value());
  log.end("connect_failed", "failed", "ui-1-1");
  EXPECT_EQ(s->outcome, "failed");
  EXPECT_EQ(s->errorCode, "connect_failed");
  log.line("after end");  // no open session
  EXPECT_NE(s->lines.back().find("end outcome=failed code=connect_failed"), std::string::npos);

  std::string text = log.exportSession(*s);
  // rfind with position 0 can only match at the start, so this is a prefix test: the header must
  // open the export, and what follows "---" is left unchecked.
  EXPECT_EQ(text.rfind("korvix-connect-diag\nstarted=2026-03-01T08:15:42.123Z\nended=2026-03-01T08:"
                       "15:42.123Z\nopId=ui-1-1\nnode=Hong_Kong\noutcome=failed\nerrorCode="
                       "connect_failed\n---\n",
                       0),
            0u);
}

TEST(ConnectDiagLog, Bounds) {
  Clock c;
  ConnectDiagLog log(c.fn());
  // Four sessions against a limit of three: ui-0 falls out and ui-1 is the oldest left. None is
  // ended first, so begin() must also accept a log whose session is still open.
  for (int i = 0; i < 4; ++i) {
    std::string id = "ui-";
    id += std::to_string(i);  // (operator+ here trips a false GCC 12 -Wrestrict warning)
    log.begin("", "", "n", id, "", "");
  }
  ASSERT_EQ(log.sessions().size(), 3u);
  EXPECT_EQ(log.sessions().front().opId, "ui-1");
  // Together with the lines begin() wrote, these 300 overrun the limit of 256. The oldest go and
  // l299 stays.
  for (int i = 0; i < 300; ++i) {
    std::string text = "l";
    text += std::to_string(i);
    log.line(text);
  }
  const ConnectDiagSession* s = log.latestForShare();
  EXPECT_EQ(s->lines.size(), ConnectDiagLog::kMaxLines);
  EXPECT_NE(s->lines.back().find("l299"), std::string::npos);
  // The device id is filtered whole, then cut: a UUID id shows none of its digits.
  const std::pair<std::string, std::string> ids[] = {
      {"123e4567-e89b-12d3-a456-426614174000", "env imeiPrefix=redacted"},
      {"abcdefgh0123456789abcdefgh0123456789", "env imeiPrefix=abcdefgh"},
      {"abc", "env imeiPrefix=abc"},
  };
  for (const auto& [id, want] : ids) {
    SCOPED_TRACE(id);
    log.begin("", id, "n", "ui-x", "", "");
    // found makes the loop prove something: if no line carried the prefix, the two checks inside
    // would not run at all.
    bool found = false;
    for (const auto& l : log.latestForShare()->lines) {
      if (l.find("env imeiPrefix=") == std::string::npos) continue;
      found = true;
      EXPECT_NE(l.find(want), std::string::npos) << l;
      EXPECT_EQ(l.find("123e4567"), std::string::npos) << l;
    }
    EXPECT_TRUE(found);
  }
}

TEST(ConnectDiagLog, NativePart) {
  ConnectDiagSession s;
  s.opId = "ui-1-1";
  auto part = [&](std::string logs, bool ok = true, bool latest = true) {
    return nativeDiagnosticsPart(s, {ok, std::move(logs)}, latest);
  };
  EXPECT_EQ(
      part("x\nengine-session=ui-1-1\ny"),
      "--- native / engine diagnostics (matched connection) ---\nx\nengine-session=ui-1-1\ny");
  EXPECT_EQ(part("engine-session=ui-9"),
            "Native diagnostics omitted: engine belongs to a different connection.\n");
  EXPECT_EQ(part("no owner"),
            "Native diagnostics omitted: connection owner unavailable (older "
            "service or no engine attempt).\n");
  // An owner of "unknown", and an owner line that occurs twice even with the same value, both
  // count as no owner.
  EXPECT_EQ(part("engine-session=unknown"), part("no owner"));
  EXPECT_EQ(part("engine-session=a\nengine-session=a"), part("no owner"));
  EXPECT_EQ(part("", false), "Native diagnostics omitted: collection failed.\n");
  // The owner matches here, yet a session that is no longer the latest gets no engine text.
  EXPECT_EQ(part("engine-session=ui-1-1", true, false),
            "Native diagnostics omitted: connection changed during export; retry.\n");
  EXPECT_TRUE(shouldPromptConnectDiagShare("stop_failed"));
  EXPECT_FALSE(shouldPromptConnectDiagShare("vip_node"));
  EXPECT_EQ(connectDiagDisplayName("C:\\a\\b/c.txt"), "c.txt");
}

// text is taken by value, so the coroutine frame holds its own copy for as long as the task lives.
async::Task<std::string> Logs(std::string text) { co_return text; }

TEST(ConnectDiagLog, ShareWritesTheReport) {
  async::VirtualExecutor loop;
  // Promises that never complete stand for an engine that does not answer; dropped at the end.
  std::vector<std::shared_ptr<async::Promise<std::string>>> unanswered;
  auto Never = [&] {
    unanswered.push_back(std::make_shared<async::Promise<std::string>>());
    return unanswered.back()->task();
  };
  Clock c;
  ConnectDiagLog log(c.fn());
  std::map<std::string, std::string> written;
  std::vector<std::string> opened;
  bool browserTakesFolder = true;
  auto deps = [&](std::function<async::Task<std::string>()> native, std::string downloads) {
    return DiagExportDeps{
        log,
        native,
        downloads,
        "/tmp",
        [&](const std::string& folder, const std::string& name, const std::string& content) {
          std::string path = folder + "/" + name;
          written[path] = content;
          return path;
        },
        [] { return std::string("korvix-diag-1"); },
        [&](const std::string& f) {
          opened.push_back(f);
          return browserTakesFolder;
        },
        c.fn()};
  };
  EXPECT_EQ(async::runToCompletion(loop, shareLatestConnectDiag(deps(Never, "/dl"))), std::nullopt);
  log.begin("", "", "n", "ui-1-1", "", "");
  auto saved = async::runToCompletion(
      loop,
      shareLatestConnectDiag(deps([] { return Logs("engine-session=ui-1-1\npid=1"); }, "/dl")));
  ASSERT_TRUE(saved.has_value());
  const std::string folder = platform::JoinPath("/dl", "Korvix");
  // The timestamp in the name loses its T, colons and dot: T08:15:42.123Z becomes 081542123Z.
  EXPECT_EQ(saved->path, folder + "/korvix-connect-diag-2026-03-01081542123Z.txt");
  EXPECT_TRUE(saved->folderOpened);
  // "pid=1" shows that the export sanitises the engine text: a key is found inside the word, so p
  // stays and the rest of the line goes.
  EXPECT_NE(written[saved->path].find(
                "(matched connection) ---\nengine-session=ui-1-1\np[redacted-secret]"),
            std::string::npos);
  EXPECT_EQ(opened.back(), folder);

  // A slow engine: after 5 s the export goes on without it. No program takes the folder: the
  // report says so, and the file is written all the same.
  c.t += seconds(1);
  browserTakesFolder = false;
  // The empty downloads folder sends the report to the uniquely named folder under /tmp. The
  // unanswered engine leaves no owner line, hence the "owner unavailable" text.
  saved = async::runToCompletion(loop, shareLatestConnectDiag(deps(Never, "")));
  ASSERT_TRUE(saved.has_value());
  EXPECT_FALSE(saved->folderOpened);
  EXPECT_EQ(saved->path.rfind(platform::JoinPath("/tmp", "korvix-diag-1") + "/", 0), 0u);
  EXPECT_NE(written[saved->path].find("connection owner unavailable"), std::string::npos);
}

}  // namespace
}  // namespace korvix::diag
