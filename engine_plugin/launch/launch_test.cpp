// The helper's launch and retirement rules over scripted tables, processes and probes.
#include "engine_plugin/launch/launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine_plugin/launch/fake_launch.h"

namespace korvix_engine {
namespace {

namespace fsys = std::filesystem;
using korvix::platform::ElevationLevel;
using korvix::platform::ProcessImage;
using korvix::platform::PromptOutcome;
using korvix::platform::TerminateOutcome;
using K = EngineExchangeFailure;

// Drives the launch and retirement rules without a real helper: status answers come from a
// scripted queue, and the TCP table, images, signatures, elevation and termination come from fakes
// that each test sets up. A test writes the endpoint record into a folder of its own, scripts
// probes and listeners, calls a rule through Deps(), then checks the result, the error text, who
// was started or ended and whether the record survived. A started helper writes no record here; it
// shows up just as a later scripted answer. Counters add up across the calls of one test unless
// the test resets them.
constexpr char kHost[] = "/opt/korvix/Korvix";
constexpr char kHelper[] = "/opt/korvix/korvix-divorovovu";
constexpr char kPlugin[] = "/opt/korvix/korvix_engine_plugin.so";
constexpr uint32_t kHelperPid = 300;
constexpr uint32_t kOtherPid = 400;
// The records below spell this port out as 41000. The two must stay equal, or a scripted listener
// would no longer be the recorded one.
constexpr uint16_t kPort = 41000;

// One scripted outcome of an exchange. With exchanged false the send fails with the error text and
// ok is not looked at; with exchanged true the reply carries ok, so a helper that answers but
// refuses is {true, false}. The defaults describe a good answer.
struct Probe {
  bool exchanged = true;
  bool ok = true;
  K failure = K::kNone;
  std::string error;
};
Probe Answers() { return {}; }
Probe Rejects() { return {true, false, K::kNone, ""}; }
Probe Fails(K failure, std::string text) { return {false, false, failure, std::move(text)}; }

class LaunchTest : public ::testing::Test {
 protected:
  // Starts each test from the case where a launch can succeed: the helper's file exists beside the
  // host program and is signed, both pids are live processes, and no endpoint record has been
  // written.
  void SetUp() override {
    static std::atomic<int> n{0};
    // The clock part separates runs and the counter separates tests within one run, so a record
    // left by an earlier test cannot be taken for this one's.
    dir_ = (fsys::temp_directory_path() /
            ("korvix-launch-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
             std::to_string(n++)))
               .string();
    fsys::create_directories(dir_);
    record_ = (fsys::path(dir_) / "engine.port").string();
    fakes_.record_path = [this] { return record_; };
    files_ = {kHelper};
    trust_.trusted[kHelper] = true;
    processes_.Set(kHelperPid, {1, {}});
    processes_.Set(kOtherPid, {2, {}});
  }
  void TearDown() override {
    // The error_code form does not throw, so a folder that cannot be removed does not fail a test
    // that has already finished.
    std::error_code ec;
    fsys::remove_all(dir_, ec);
  }

  // Builds the dependencies from the fakes. The lambdas read the fixture through this, so a
  // LaunchDeps made earlier sees later changes to files_ or probes_, and it must not outlive the
  // fixture.
  LaunchDeps Deps() {
    fakes_.host_executable = kHost;
    fakes_.signer_reference = kPlugin;
    fakes_.is_existing_file = [this](const std::string& p) { return files_.count(p) > 0; };
    fakes_.send = [this](const EngineCommandRequest& req,
                         EngineExchangeFailure* failure) -> korvix::Result<EngineIpcResponse> {
      requests_.push_back(req);
      // Takes the next scripted probe, or after_ once the queue is empty. The failure kind is
      // stored for answered exchanges too, as kNone, so a caller's variable does not keep an older
      // kind.
      Probe p = probes_.empty() ? after_ : probes_.front();
      if (!probes_.empty()) probes_.pop_front();
      if (failure) *failure = p.failure;
      if (!p.exchanged) return korvix::Error::New(p.error);
      EngineIpcResponse resp;
      resp.ok = p.ok;
      return resp;
    };
    fakes_.sleep = [this](std::chrono::milliseconds d) {
      // Polling for an answer and waiting for a port to become free both sleep through here, so
      // both are held to the same interval. The hook gets the count with this sleep included,
      // starting at 1.
      EXPECT_EQ(d, kLaunchPollInterval);
      ++sleeps_;
      if (on_sleep_) on_sleep_(sleeps_);
    };
    return fakes_.Deps();
  }

  bool RecordExists() const { return fsys::exists(record_); }

  std::string dir_, record_;
  std::set<std::string> files_;
  testing::FakeLaunch fakes_;
  // These references point into fakes_, which must stay declared above them so that it is
  // constructed first. What a test sets through them is set in fakes_ itself.
  testing::FakeListenerTable& table_ = fakes_.listeners;
  korvix::platform::fake::FakeProcessImages& images_ = fakes_.images;
  korvix::platform::fake::FakeCodeTrust& trust_ = fakes_.trust;
  korvix::platform::fake::FakeProcessTable& processes_ = fakes_.processes;
  korvix::platform::fake::FakeProcessElevation& elevation_ = fakes_.elevation;
  korvix::platform::fake::FakeDetachedLauncher& launcher_ = fakes_.launcher;
  korvix::platform::fake::FakeElevationPrompt& prompt_ = fakes_.prompt;
  korvix::platform::fake::FakeProcessTerminator& terminator_ = fakes_.terminator;
  std::deque<Probe> probes_;
  // With no script left, an exchange reports a missing record, so a test that scripts no answer
  // polls until the attempts run out instead of passing by accident.
  Probe after_ = Fails(K::kRecordMissing, "missing engine.port at x");
  std::vector<EngineCommandRequest> requests_;
  int sleeps_ = 0;
  std::function<void(int)> on_sleep_;
};

TEST_F(LaunchTest, FindEngineExecutable) {
  LaunchDeps deps = Deps();
  EXPECT_EQ(FindEngineExecutable(deps), kHelper);
  files_ = {"/opt/korvix/data/korvix-divorovovu"};
  EXPECT_EQ(FindEngineExecutable(deps), "/opt/korvix/data/korvix-divorovovu");
  files_.insert(kHelper);  // beside the host program wins
  EXPECT_EQ(FindEngineExecutable(deps), kHelper);
  files_.clear();
  EXPECT_EQ(FindEngineExecutable(deps), "");

  // The whole last path element has to match. Windows rules ignore case, yet an added ".bak"
  // fails; POSIX rules keep case, and a bare name without a folder is accepted.
  EXPECT_TRUE(
      IsHelperImageName("C:\\A\\KORVIX-DIVOROVOVU.EXE", korvix::platform::kWindowsPathRules));
  EXPECT_FALSE(
      IsHelperImageName("C:\\A\\korvix-divorovovu.exe.bak", korvix::platform::kWindowsPathRules));
  EXPECT_TRUE(IsHelperImageName("korvix-divorovovu", korvix::platform::kPosixPathRules));
  EXPECT_FALSE(IsHelperImageName("/x/Korvix-Divorovovu", korvix::platform::kPosixPathRules));
}

TEST_F(LaunchTest, AnsweringHelperIsUsedAsItIs) {
  fakes_.WriteRecord("127.0.0.1:41000");
  probes_ = {Answers()};
  std::string error;
  EXPECT_TRUE(EnsureEngineRunning(Deps(), &error));
  EXPECT_TRUE(RecordExists());
  // An answered status ends the call at once: neither the helper's file nor this process's
  // elevation is looked at, because checking who answered belongs to the exchange itself.
  EXPECT_TRUE(trust_.verified.empty());
  EXPECT_EQ(elevation_.queries, 0);
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].command, "status");
  EXPECT_EQ(requests_[0].routingMode, korvix::engine_wire::RoutingMode::rule);
  EXPECT_EQ(requests_[0].timeoutMs, 0);
}

// What a launch does for each kind of probe failure and what owns the recorded port.
TEST_F(LaunchTest, LaunchAfterEachProbeOutcome) {
  // An owner of 0 puts no listener on the port. The terminated and record_left fields tell the
  // ways of clearing a record apart: our own helper is ended first, while a foreign listener loses
  // the record but keeps running.
  struct Case {
    const char* name;
    Probe probe;
    std::string record;  // "" : none
    uint32_t owner;      // listener on the recorded port
    std::string owner_image;
    bool owner_signed;
    bool expect;
    std::string error;
    bool launched;
    std::vector<uint32_t> terminated;
    bool record_left;
  };
  const std::string rec = "127.0.0.1:41000";
  // The helper of another installation has the right name and a good signature, but its path is
  // not the one FindEngineExecutable returns, so it is left running. In the unsigned case nothing
  // is started and the record stays, since the owner sits at our helper's own path and cannot be
  // replaced.
  const Case cases[] = {
      {"no record",
       Fails(K::kRecordMissing, "missing engine.port at x"),
       "",
       0,
       "",
       false,
       true,
       "",
       true,
       {},
       false},
      {"helper died, nothing listens",
       Fails(K::kConnect, "connect failed to " + rec),
       rec,
       0,
       "",
       false,
       true,
       "",
       true,
       {},
       false},
      {"a foreign program on the port",
       Fails(K::kIdentity, "engine identity rejected"),
       rec,
       kOtherPid,
       "/usr/bin/other",
       false,
       true,
       "",
       true,
       {},
       false},
      {"a helper of another installation",
       Fails(K::kIdentity, "engine identity rejected"),
       rec,
       kOtherPid,
       "/srv/old/korvix-divorovovu",
       true,
       true,
       "",
       true,
       {},
       false},
      {"our helper, closing without a reply",
       Fails(K::kClosed, "incomplete engine response"),
       rec,
       kHelperPid,
       kHelper,
       true,
       true,
       "",
       true,
       {kHelperPid},
       false},
      {"our helper rejecting status",
       Rejects(),
       rec,
       kHelperPid,
       kHelper,
       true,
       true,
       "",
       true,
       {kHelperPid},
       false},
      {"our helper's file, unsigned",
       Fails(K::kIdentity, "engine identity rejected"),
       rec,
       kHelperPid,
       kHelper,
       false,
       false,
       "existing engine is untrusted",
       false,
       {},
       true},
      {"our helper accepting and never answering is retired and replaced",
       Fails(K::kTimedOut, "incomplete engine response"),
       rec,
       kHelperPid,
       kHelper,
       true,
       true,
       "",
       true,
       {kHelperPid},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove(record_);
    if (!c.record.empty()) fakes_.WriteRecord(c.record);
    table_.rows.clear();
    images_.images.clear();
    if (c.owner) fakes_.Listen(c.owner, kPort, c.owner_image);
    trust_.trusted.clear();
    trust_.trusted[kHelper] = true;
    if (!c.owner_image.empty() && c.owner_image != kHelper)
      trust_.trusted[c.owner_image] = c.owner_signed;
    // The running owner and the file to launch share this entry when their paths are equal. In the
    // unsigned case both are therefore untrusted, and the expected text shows that the running
    // owner is judged before the file to launch.
    if (c.owner_image == kHelper) trust_.trusted[kHelper] = c.owner_signed;
    // The launched helper answers the third poll.
    probes_ = {c.probe, after_, after_, Answers()};
    launcher_.launched.clear();
    terminator_.terminated.clear();
    sleeps_ = 0;
    std::string error;
    EXPECT_EQ(EnsureEngineRunning(Deps(), &error), c.expect);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(launcher_.launched.size(), c.launched ? 1u : 0u);
    if (c.launched) {
      EXPECT_EQ(launcher_.launched[0].first, kHelper);
      EXPECT_EQ(launcher_.launched[0].second, std::vector<std::string>{"serve"});
      // A sleep comes before each poll: two polls get after_ and the third gets the answer, hence
      // 3. Ending an old helper through the terminator adds no sleep to the count.
      EXPECT_EQ(sleeps_, 3);
    }
    EXPECT_EQ(terminator_.terminated, c.terminated);
    EXPECT_EQ(RecordExists(), c.record_left);
  }
}

TEST_F(LaunchTest, LaunchByElevationLevel) {
  struct Case {
    const char* name;
    ElevationLevel level;
    bool token_fails;
    PromptOutcome prompt;
    bool spawn_fails;
    bool expect;
    std::string error;
    // Both count attempts, not successes: a direct start that fails still gives launched 1, and a
    // declined prompt gives prompted 1.
    size_t launched, prompted;
  };
  // Each system says in its own words why the helper could not be elevated.
#ifdef _WIN32
  const std::string unavailable = "Windows VPN requires an administrator account",
                    declined = "engine elevation cancelled", refused = "engine elevation failed";
#else
  // These texts cover no way to elevate, a declined prompt and a refusal. The "prompt failed" case
  // expects its own fixed text on every system, so it does not use them.
  const std::string
      unavailable = "pkexec is not installed (the pkexec and polkitd packages start the engine)",
      declined = "the authentication prompt was dismissed (pkexec)",
      refused = "the system refused to start the VPN engine (pkexec: not authorized)";
#endif
  // The level picks the way to start: kFull starts directly, kLimited goes through the prompt,
  // kStandard is turned down without trying either, and a level that cannot be read also stops
  // before both.
  const Case cases[] = {
      {"elevated: direct start", ElevationLevel::kFull, false, PromptOutcome::kStarted, false, true,
       "", 1, 0},
      {"direct start fails", ElevationLevel::kFull, false, PromptOutcome::kStarted, true, false,
       "CreateProcess failed for engine serve", 1, 0},
      {"limited: the prompt", ElevationLevel::kLimited, false, PromptOutcome::kStarted, false, true,
       "", 0, 1},
      {"prompt declined", ElevationLevel::kLimited, false, PromptOutcome::kCancelled, false, false,
       declined, 0, 1},
      {"authorization refused", ElevationLevel::kLimited, false, PromptOutcome::kRefused, false,
       false, refused, 0, 1},
      {"prompt failed", ElevationLevel::kLimited, false, PromptOutcome::kFailed, false, false,
       "engine elevation failed", 0, 1},
      {"standard user", ElevationLevel::kStandard, false, PromptOutcome::kStarted, false, false,
       unavailable, 0, 0},
      {"token unreadable", ElevationLevel::kFull, true, PromptOutcome::kStarted, false, false,
       "cannot inspect engine launch privileges", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes_.WriteRecord("127.0.0.1:41000");  // stale: nothing listens
    elevation_.level = c.level;
    elevation_.fail = c.token_fails;
    prompt_.outcome = c.prompt;
    launcher_.fail = c.spawn_fails;
    launcher_.launched.clear();
    prompt_.prompted.clear();
    // The first probe finds nobody and the second is the first poll after a start. Cases that fail
    // to start leave the answer unused, and this assignment discards it for the next case.
    probes_ = {Fails(K::kConnect, "connect failed"), Answers()};
    std::string error;
    EXPECT_EQ(EnsureEngineRunning(Deps(), &error), c.expect);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(launcher_.launched.size(), c.launched);
    EXPECT_EQ(prompt_.prompted.size(), c.prompted);
    if (c.prompted) {
      EXPECT_EQ(prompt_.prompted[0].first, kHelper);
      EXPECT_EQ(prompt_.prompted[0].second, std::vector<std::string>{"serve"});
    }
    // The stale record went before the start was tried, and stays gone.
    EXPECT_FALSE(RecordExists());
  }
}

TEST_F(LaunchTest, LaunchRefusals) {
  std::string error;
  files_.clear();
  EXPECT_FALSE(EnsureEngineRunning(Deps(), &error));
  EXPECT_EQ(error, "korvix-divorovovu not found (set KORVIX_XRAY_ENGINE or place next to Korvix)");

  // Swapping the path rules alone changes both names in the message: the helper's and the host
  // program's gain ".exe".
  LaunchDeps win = Deps();
  win.rules = korvix::platform::kWindowsPathRules;
  EXPECT_FALSE(EnsureEngineRunning(win, &error));
  EXPECT_EQ(error,
            "korvix-divorovovu.exe not found (set KORVIX_XRAY_ENGINE or place next to Korvix.exe)");

  files_ = {kHelper};
  trust_.trusted[kHelper] = false;
  EXPECT_FALSE(EnsureEngineRunning(Deps(), &error));
  EXPECT_EQ(error, "engine executable signature rejected");
  // The helper is held to the signer of the plug-in's own module, not of the host program, and a
  // rejected file is not started.
  EXPECT_EQ(trust_.last_same_signer_as, kPlugin);
  EXPECT_TRUE(launcher_.launched.empty());

  trust_.trusted[kHelper] = true;
  sleeps_ = 0;
  EXPECT_FALSE(EnsureEngineRunning(Deps(), &error));
  EXPECT_EQ(error, "engine started but portfile/status not ready");
  EXPECT_EQ(sleeps_, kLaunchPollAttempts);
  // The three refused calls above made one probe each. The last call made one probe before the
  // launch and one after each of its 50 sleeps, which gives 3 + 1 + 50 = 54.
  EXPECT_EQ(requests_.size(), 3u + 1u + kLaunchPollAttempts);
}

TEST_F(LaunchTest, EmptyRecordGoesOnlyWhenNoHelperListens) {
  std::string error;
  fakes_.WriteRecord("");
  probes_ = {Fails(K::kRecordBad, "bad engine.port content"), Answers()};
  EXPECT_TRUE(EnsureEngineRunning(Deps(), &error)) << error;
  EXPECT_FALSE(RecordExists());

  // A helper that is starting has created its record and not written it yet.
  fakes_.WriteRecord("");
  // An empty record names no port, so the starting helper has to be found from the table, here on
  // 45000 instead of kPort. Deleting its record now could lose the address it is about to write.
  fakes_.Listen(kHelperPid, 45000, kHelper);
  probes_ = {Fails(K::kRecordBad, "bad engine.port content"), Answers()};
  EXPECT_TRUE(EnsureEngineRunning(Deps(), &error)) << error;
  EXPECT_TRUE(RecordExists());
}

TEST_F(LaunchTest, RetireRecordedEngine) {
  std::string error;
  EXPECT_FALSE(RetireRecordedEngine(Deps(), &error));
  EXPECT_EQ(error, "engine endpoint record unavailable");
  // The first two lie just outside the port range 1 to 65535, the others have no port or no text
  // at all. Such a record leads to no listener, so this call refuses it and keeps it, whereas
  // RetireEngineForStop deletes it.
  for (const char* bad : {"127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1", ""}) {
    SCOPED_TRACE(bad);
    fakes_.WriteRecord(bad);
    EXPECT_FALSE(RetireRecordedEngine(Deps(), &error));
    EXPECT_EQ(error, "engine endpoint record invalid");
    EXPECT_TRUE(RecordExists());
  }
  // The line end is not part of the address. From here on the record parses, and the failures come
  // from what is known about the port's owner.
  fakes_.WriteRecord("127.0.0.1:41000\r\n");
  fakes_.Listen(0, kPort, "");  // its owner cannot be seen
  EXPECT_FALSE(RetireRecordedEngine(Deps(), &error));
  EXPECT_EQ(error, "existing engine identity unavailable");
  EXPECT_TRUE(RecordExists());
  // Unseen, but its socket was made by an unprivileged user: never the elevated helper, so the
  // record goes and the program keeps running.
  table_.rows.back().uid = 1001;
  EXPECT_TRUE(RetireRecordedEngine(Deps(), &error));
  EXPECT_FALSE(RecordExists());
  EXPECT_TRUE(terminator_.terminated.empty());
  fakes_.WriteRecord("127.0.0.1:41000\r\n");
  table_.rows.back().uid = 0;  // root's: it stays
  EXPECT_FALSE(RetireRecordedEngine(Deps(), &error));
  EXPECT_TRUE(RecordExists());
  table_.fail = true;  // an unreadable table finds no listener
  EXPECT_TRUE(RetireRecordedEngine(Deps(), &error));
  EXPECT_FALSE(RecordExists());
  table_.fail = false;
  table_.rows.clear();

  fakes_.WriteRecord("127.0.0.1:41000\r\n");
  fakes_.Listen(kHelperPid, kPort, "");
  // The owner's pid is known but its image cannot be opened, so it cannot be told from our helper.
  // While that process exists, the record has to stay.
  images_.images[kHelperPid] = {ProcessImage::Status::kOpenFailed, ""};
  EXPECT_FALSE(RetireRecordedEngine(Deps(), &error));
  EXPECT_EQ(error, "existing engine identity unavailable");
  // The same, once the process has gone: nothing left to end.
  processes_.Remove(kHelperPid);
  EXPECT_TRUE(RetireRecordedEngine(Deps(), &error));
  EXPECT_FALSE(RecordExists());

  // Our helper, but in another session or of another user: not ours to end.
  fakes_.WriteRecord("127.0.0.1:41000");
  // The process was removed above and must exist again; otherwise the call would succeed as it
  // does for a process that has gone, and would prove nothing about foreign accounts.
  processes_.Set(kHelperPid, {1, {}});
  images_.images[kHelperPid] = {ProcessImage::Status::kOk, kHelper};
  terminator_.foreign_accounts = {kHelperPid};
  EXPECT_TRUE(RetireRecordedEngine(Deps(), &error));
  EXPECT_TRUE(terminator_.terminated.empty());
  EXPECT_FALSE(RecordExists());

  fakes_.WriteRecord("127.0.0.1:41000");
  terminator_.foreign_accounts.clear();
  // When ending the helper fails, the record is kept, so that a later call can still find the
  // listener through it.
  terminator_.outcomes[kHelperPid] = TerminateOutcome::kFailed;
  EXPECT_FALSE(RetireRecordedEngine(Deps(), &error));
  EXPECT_EQ(error, "existing engine cannot be stopped");
  EXPECT_TRUE(RecordExists());
}

TEST_F(LaunchTest, RetireForStop) {
  struct Case {
    const char* name;
    std::string record;
    bool table_fails;
    std::vector<std::pair<uint32_t, uint16_t>> listeners;  // pid, port
    // A pid without an entry is ended normally. An outcome of kGone counts as success just as
    // ending the helper does, and kFailed makes the whole call fail.
    std::map<uint32_t, TerminateOutcome> outcomes;
    std::set<uint32_t> foreign_accounts;
    bool expect;
    // Compared on success as well: with no record and an unreadable table the call returns true
    // but still leaves a message.
    std::string error;
    std::vector<uint32_t> terminated;
    bool record_left;
  };
  // An invalid record does not end a stop, because helpers are also looked for in the table. If
  // the table cannot be read either, the call fails, yet the record is deleted. Two rows with the
  // same pid lead to one termination, and a recorded listener with pid 0 blocks the stop and keeps
  // the record.
  const Case cases[] = {
      {"no record, no helper", "", false, {}, {}, {}, true, "", {}, false},
      {"no record, table unreadable",
       "",
       true,
       {},
       {},
       {},
       true,
       "engine endpoint record unavailable",
       {},
       false},
      {"invalid record, table unreadable",
       "127.0.0.1:x",
       true,
       {},
       {},
       {},
       false,
       "engine endpoint record invalid",
       {},
       false},
      {"invalid record, helpers ended",
       "127.0.0.1:x",
       false,
       {{kHelperPid, 45000}},
       {},
       {},
       true,
       "",
       {kHelperPid},
       false},
      {"command port and SOCKS port of one helper",
       "127.0.0.1:41000",
       false,
       {{kHelperPid, kPort}, {kHelperPid, 10808}},
       {},
       {},
       true,
       "",
       {kHelperPid},
       false},
      {"a helper already gone",
       "127.0.0.1:41000",
       false,
       {{kHelperPid, kPort}},
       {{kHelperPid, TerminateOutcome::kGone}},
       {},
       true,
       "",
       {kHelperPid},
       false},
      {"another session's helper",
       "",
       false,
       {{kHelperPid, 45000}},
       {},
       {kHelperPid},
       true,
       "",
       {},
       false},
      {"the recorded listener cannot be identified",
       "127.0.0.1:41000",
       false,
       {{0, kPort}},
       {},
       {},
       false,
       "existing engine identity unavailable",
       {},
       true},
      {"a helper that cannot be ended",
       "",
       false,
       {{kHelperPid, 45000}},
       {{kHelperPid, TerminateOutcome::kFailed}},
       {},
       false,
       "existing engine cannot be stopped",
       {kHelperPid},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove(record_);
    if (!c.record.empty()) fakes_.WriteRecord(c.record);
    table_.rows.clear();
    table_.fail = c.table_fails;
    for (auto [pid, port] : c.listeners) fakes_.Listen(pid, port, kHelper);
    terminator_.outcomes = c.outcomes;
    terminator_.foreign_accounts = c.foreign_accounts;
    terminator_.terminated.clear();
    std::string error;
    EXPECT_EQ(RetireEngineForStop(Deps(), &error), c.expect);
    EXPECT_EQ(error, c.error);
    // The list includes a pid whose termination failed or that had already gone, but not one that
    // belongs to a foreign account.
    EXPECT_EQ(terminator_.terminated, c.terminated);
    EXPECT_EQ(RecordExists(), c.record_left);
  }
}

TEST_F(LaunchTest, ListSkipsUnsignedAndOtherNames) {
  fakes_.Listen(kHelperPid, 45000, kHelper);
  fakes_.Listen(kOtherPid, 45001, "/opt/korvix/korvix-divorovovu-copy");
  fakes_.Listen(500, 45002, "/tmp/korvix-divorovovu");  // named like the helper, not signed
  fakes_.Listen(0, 45003, "");                          // owner not visible
  korvix::platform::TcpOwnerRow connected;
  connected.state = korvix::platform::TcpState::kEstablished;
  connected.local = testing::Loopback(0);
  connected.pid = 600;
  table_.rows.push_back(connected);
  // Pid 600 gets the helper's own signed image, so it is the state of its connection, not its name
  // or signature, that keeps it out of the list.
  images_.images[600] = {ProcessImage::Status::kOk, kHelper};
  std::vector<uint32_t> pids;
  ASSERT_TRUE(ListSignedHelperListeners(Deps(), &pids));
  EXPECT_EQ(pids, std::vector<uint32_t>{kHelperPid});
  // This lookup goes by address and port alone, so it returns an owner that the signed list
  // skipped. With an unreadable table it gives 0, the same as for no listener, while the list
  // reports the failure.
  EXPECT_EQ(FindLoopbackListenerPid(table_, 45001), kOtherPid);
  EXPECT_EQ(FindLoopbackListenerPid(table_, 45009), 0u);
  table_.fail = true;
  EXPECT_FALSE(ListSignedHelperListeners(Deps(), &pids));
  EXPECT_EQ(FindLoopbackListenerPid(table_, 45001), 0u);
}

TEST_F(LaunchTest, LifelineClosedAndListenerAwaited) {
  // A root helper started through the prompt: this process cannot signal it.
  fakes_.WriteRecord("127.0.0.1:41000");
  fakes_.Listen(0, kPort, "");
  // The held lifeline makes the difference: in RetireForStop the same unseen listener without one
  // ends in "existing engine identity unavailable".
  prompt_.lifelines = 1;
  on_sleep_ = [this](int n) {
    if (n == 3) table_.rows.clear();  // the helper saw the end of its input and went
  };
  std::string error;
  EXPECT_TRUE(RetireEngineForStop(Deps(), &error)) << error;
  EXPECT_EQ(prompt_.released, 1u);
  // The table is read again after each sleep, so emptying it during the third ends the wait there,
  // which would be about 300 ms at the real interval.
  EXPECT_EQ(sleeps_, 3);
  EXPECT_FALSE(RecordExists());
  EXPECT_TRUE(terminator_.terminated.empty());
}

// The desktop user's plug-in facing its own root helper that accepts and never answers: the
// helper cannot be signalled, so its lifeline is closed; once its port is free a new one is
// started through the prompt.
TEST_F(LaunchTest, SilentRootHelperIsRetiredThroughItsLifeline) {
  fakes_.WriteRecord("127.0.0.1:41000");
  fakes_.Listen(0, kPort, "");
  // Root's socket may be the elevated helper. With an unprivileged uid the listener would count as
  // foreign, and the lifeline would not be needed to get past it.
  table_.rows.back().uid = 0;
  prompt_.lifelines = 1;
  elevation_.level = ElevationLevel::kLimited;
  on_sleep_ = [this](int n) {
    if (n == 2) table_.rows.clear();  // the helper saw the end of its input and went
  };
  // The timeout leads to the retirement, whose wait takes two sleeps and no probe. After the
  // prompt, the first poll still finds no record and the second gets the answer.
  probes_ = {Fails(K::kTimedOut, "incomplete engine response"), after_, Answers()};
  std::string error;
  EXPECT_TRUE(EnsureEngineRunning(Deps(), &error)) << error;
  EXPECT_EQ(prompt_.released, 1u);
  EXPECT_EQ(prompt_.prompted.size(), 1u);
  EXPECT_TRUE(terminator_.terminated.empty());
  EXPECT_FALSE(RecordExists());  // the new helper would write its own
}

}  // namespace
}  // namespace korvix_engine
