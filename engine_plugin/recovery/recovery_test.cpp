// Network recovery's sequence, answers, summary and bracket over scripted steps.
#include "engine_plugin/recovery/recovery.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "engine_plugin/core/plugin_events.h"
#include "korvix/platform/fake/user_proxy.h"

namespace korvix_engine {
namespace {

using korvix::Error;
using korvix::ErrorKind;

// Stores what the recovery answers and counts the answers, so Run can demand exactly one. The
// callback fires from inside the answer, which places "answer" in the trail among the other steps
// and shows whether it came before "end".
class RecordingResult final : public korvix::toolkit::MethodResult {
 public:
  explicit RecordingResult(std::function<void()> on_answer) : on_answer_(std::move(on_answer)) {}
  std::string success, code, message;
  int answers = 0;

 protected:
  void SuccessInternal(const korvix::toolkit::EncodableValue* value) override {
    ++answers;
    // A null or non-string value leaves success empty, so a test comparing the summary fails
    // there.
    if (value && value->Is<std::string>()) success = value->Get<std::string>();
    on_answer_();
  }
  void ErrorInternal(const std::string& c, const std::string& m,
                     const korvix::toolkit::EncodableValue*) override {
    ++answers;
    code = c;
    message = m;
    on_answer_();
  }
  // Counted but not passed to the callback, so such an answer leaves no "answer" entry in the
  // trail.
  void NotImplementedInternal() override { ++answers; }

 private:
  std::function<void()> on_answer_;
};

// Runs the recovery against scripted steps. Two separate logs come out: trail_ holds the steps in
// call order and events_ the plug-in events. They cannot be compared with each other for order.
class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPluginEventObserver(
        [this](std::string_view e, std::string_view) { events_.emplace_back(e); });
  }
  // The observer holds a pointer to this fixture, so it has to be removed before the fixture is
  // destroyed.
  void TearDown() override { SetPluginEventObserver(nullptr); }

  // The steps capture this fixture and write to its trail, so the returned deps must not outlive
  // it. The initializers are positional, in the field order of RecoveryDeps.
  RecoveryDeps Deps() {
    return RecoveryDeps{
        [this] { trail_.push_back("begin"); },
        [this] { trail_.push_back("note"); },
        [this] { trail_.push_back("end"); },
        [this](std::string* error) {
          trail_.push_back("ensure");
          // This text differs on purpose from the answer the "no helper" case expects, "engine
          // unavailable", so the test shows that the launch detail is not what the caller
          // receives.
          if (!engine_runs_) *error = "Windows VPN requires an administrator account";
          return engine_runs_;
        },
        [this](const EngineCommandRequest& req) -> korvix::Result<EngineIpcResponse> {
          // The operation id is part of the entry: a stop with opId "recover" is logged as "stop
          // recover", a prepare without one as plain "prepare".
          trail_.push_back(req.command + (req.opId.empty() ? "" : " " + req.opId));
          // Checking the request fields here covers each command sent by each test that uses these
          // deps.
          EXPECT_EQ(req.routingMode, korvix::engine_wire::RoutingMode::rule);
          EXPECT_EQ(req.timeoutMs, 0);
          EXPECT_FALSE(req.diagnostics);
          // Thrown after the trail entry is written, so the step that threw still appears in the
          // trail. An empty throws_on_ matches no named command.
          if (req.command == throws_on_) throw std::runtime_error("boom");
          auto it = replies_.find(req.command);
          // A command without a script succeeds, so a test only lists the replies that differ.
          const int reply = it == replies_.end() ? 1 : it->second;
          // A failed exchange returns an error, while reply 0 is a completed exchange whose ok is
          // false. The two stop cases expect the same answer for both.
          if (reply < 0) return korvix::Error::New("incomplete engine response");
          EngineIpcResponse resp;
          resp.ok = reply == 1;
          return resp;
        },
        [this] { return root_; },
        [this](const std::string& path) {
          trail_.push_back("delete " + path);
          auto it = files_.find(path);
          // The codes reach the marker events: a missing path is reported as absent with
          // winError=2, a held one as failed with winError=32.
          if (it == files_.end()) return Error::System("remove", 2, "absent", ErrorKind::kNotFound);
          if (!it->second) return Error::System("remove", 32, "held open", ErrorKind::kPermission);
          files_.erase(it);
          return Error();
        },
        resolver_,
        u'/',
    };
  }
  struct Answer {
    std::string success, code, message;
  };
  // Holds the checks common to every run: one answer, and "end" as the last step, including runs
  // where a step fails or throws. The logs are not cleared here, so a test that compares whole
  // trails across runs must clear them itself.
  Answer Run() {
    RecordingResult result([this] { trail_.push_back("answer"); });
    RecoveryDeps deps = Deps();
    RunNetworkRecovery(deps, result);
    EXPECT_EQ(result.answers, 1);
    EXPECT_EQ(trail_.back(), "end");
    return {result.success, result.code, result.message};
  }
  // Matches the whole event text, not a prefix, and looks through everything logged since events_
  // was last cleared.
  bool Saw(const std::string& event) const {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }

 public:
  // The scripting fields are public because the case tables change them through a RecoveryTest
  // reference, and a test class derived from the fixture may not reach protected members that way.
  bool engine_runs_ = true;
  std::map<std::string, int> replies_;  // 1 ok, 0 "ok" false, -1 no exchange
  std::string throws_on_;
  std::string root_ = "/home/u/appdata";
  // A path missing from the map is absent, true can be deleted, and false stays held open. A
  // successful delete erases the entry.
  std::map<std::string, bool> files_;  // path -> deletable
  korvix::platform::fake::FakeResolverCache resolver_;
  std::vector<std::string> trail_, events_;
};

// Pins the full order of steps. The state change is noted after the stop and again after the
// prepare, markers go only after both, and the answer is given while the transition is still open,
// before "end".
TEST_F(RecoveryTest, HealthyHelperRunsEveryStepInOrder) {
  files_["/home/u/appdata/korvix-xrayengine/cleanup.marker"] = true;
  files_["/home/u/appdata/korvix-divorovovu/cleanup.marker"] = true;
  const Answer r = Run();
  EXPECT_EQ(r.success, "ok markers=2 dns=flushed");
  const std::vector<std::string> expected = {
      "begin",
      "ensure",
      "stop recover",
      "note",
      "prepare",
      "note",
      "delete /home/u/appdata/korvix-xrayengine/cleanup.marker",
      "delete /home/u/appdata/korvix-divorovovu/cleanup.marker",
      "answer",
      "end"};
  EXPECT_EQ(trail_, expected);
  const std::vector<std::string> events = {"recovery_engine_ready_begin",
                                           "recovery_engine_ready_complete",
                                           "recovery_native_stop_begin",
                                           "recovery_native_stop_complete",
                                           "recovery_prepare_begin",
                                           "recovery_prepare_complete",
                                           "recovery_cleanup_begin",
                                           "recovery_marker marker=engine result=deleted",
                                           "recovery_marker marker=helper result=deleted",
                                           "recovery_dns_flush_begin",
                                           "recovery_dns_flush_complete",
                                           "recovery_cleanup_complete outcome=success"};
  EXPECT_EQ(events_, events);
}

// Markers only change the count: one held open still gives "ok", while a failed flush gives
// "partial" even when a marker was deleted. With an empty root or one of 261 characters the count
// is 0 although both files are scripted as deletable, and the flush still runs.
TEST_F(RecoveryTest, SummaryCountsDeletedMarkersAndOnlyTheFlushDecidesTheWord) {
  struct Case {
    bool engine_marker, helper_marker, helper_deletable, flush;
    std::string root;
    const char* summary;
  } cases[] = {
      {false, false, true, true, "/a", "ok markers=0 dns=flushed"},
      {true, false, true, false, "/a", "partial markers=1 dns=failed"},
      {true, true, false, true, "/a", "ok markers=1 dns=flushed"},    // one held open
      {true, true, true, false, "", "partial markers=0 dns=failed"},  // no folder, still flushed
      {true, true, true, true, std::string(261, 'x'), "ok markers=0 dns=flushed"},
  };
  for (const Case& c : cases) {
    // The held-open marker of the third case would otherwise stay for the next ones. The events
    // are kept, since the checks after the loop look for events from different cases.
    files_.clear();
    if (c.engine_marker) files_[c.root + "/korvix-xrayengine/cleanup.marker"] = true;
    if (c.helper_marker) files_[c.root + "/korvix-divorovovu/cleanup.marker"] = c.helper_deletable;
    root_ = c.root;
    resolver_.result = c.flush;
    // The fake's counter runs on across cases, so each case compares with its own starting value
    // and expects one flush more.
    const int flushes = resolver_.flushes;
    const Answer r = Run();
    EXPECT_EQ(r.success, c.summary);
    EXPECT_TRUE(r.code.empty());
    EXPECT_EQ(resolver_.flushes, flushes + 1);
  }
  EXPECT_TRUE(Saw("recovery_marker_directory_unavailable"));
  EXPECT_TRUE(Saw("recovery_marker marker=helper result=failed winError=32"));
  EXPECT_TRUE(Saw("recovery_marker marker=helper result=absent winError=2"));
  EXPECT_TRUE(Saw("recovery_cleanup_complete outcome=partial"));
}

// Each case breaks one step and compares the whole trail, so a later step that still ran would
// show up as an extra entry. The answer and "end" must follow in each case, also after an
// exception.
TEST_F(RecoveryTest, AFailedStepSkipsEveryLaterOne) {
  struct Case {
    const char* name;
    std::function<void(RecoveryTest&)> script;
    const char* message;
    const char* event;
    std::vector<std::string> trail;
  } cases[] = {
      {"no helper",
       [](RecoveryTest& t) { t.engine_runs_ = false; },
       "engine unavailable",
       "recovery_engine_ready_failed",
       {"begin", "ensure", "answer", "end"}},
      {"stop refused",
       [](RecoveryTest& t) { t.replies_["stop"] = 0; },
       "engine stop failed",
       "recovery_native_stop_failed",
       {"begin", "ensure", "stop recover", "answer", "end"}},
      {"stop exchange failed",
       [](RecoveryTest& t) { t.replies_["stop"] = -1; },
       "engine stop failed",
       "recovery_native_stop_failed",
       {"begin", "ensure", "stop recover", "answer", "end"}},
      {"prepare refused",
       [](RecoveryTest& t) { t.replies_["prepare"] = 0; },
       "engine prepare failed",
       "recovery_prepare_failed",
       {"begin", "ensure", "stop recover", "note", "prepare", "answer", "end"}},
      {"exception",
       [](RecoveryTest& t) { t.throws_on_ = "prepare"; },
       "native recovery exception",
       "recovery_exception",
       {"begin", "ensure", "stop recover", "note", "prepare", "answer", "end"}},
  };
  for (const Case& c : cases) {
    trail_.clear();
    events_.clear();
    engine_runs_ = true;
    replies_.clear();
    throws_on_.clear();
    // A deletable marker is present in each case, so a cleanup that ran by mistake would leave a
    // "delete" entry and break the trail comparison.
    files_["/home/u/appdata/korvix-xrayengine/cleanup.marker"] = true;
    c.script(*this);
    const Answer r = Run();
    EXPECT_EQ(r.code, "recover_failed") << c.name;
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(trail_, c.trail) << c.name;
    EXPECT_TRUE(Saw(c.event)) << c.name;
    // The counter is not reset between cases, so 0 means that no case up to this one has flushed.
    EXPECT_EQ(resolver_.flushes, 0) << c.name;
  }
}

// An empty base gives the name alone, and a base already ending in either kind of slash gets no
// second one: "C:/a/" and "x" give "C:/a/x" although the default separator is a backslash. The
// third argument replaces that default.
TEST(RecoveryJoin, JoinsWithOneSeparator) {
  EXPECT_EQ(JoinWidePath(u"", u"x"), u"x");
  EXPECT_EQ(JoinWidePath(u"C:\\Users\\u\\AppData", u"x"), u"C:\\Users\\u\\AppData\\x");
  EXPECT_EQ(JoinWidePath(u"C:\\", u"x"), u"C:\\x");
  EXPECT_EQ(JoinWidePath(u"C:/a/", u"x"), u"C:/a/x");
  EXPECT_EQ(JoinWidePath(u"/home/u", u"x", u'/'), u"/home/u/x");
}

}  // namespace
}  // namespace korvix_engine
