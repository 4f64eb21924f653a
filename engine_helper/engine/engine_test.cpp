/*
 * Drives the engine through its public methods against fakes that append their calls to one shared
 * event log. Tests set fault fields or hooks on the fakes, issue a command, then compare the
 * returned error, the whole status and often the exact event order. That order is the main
 * subject, since teardown has to stop the core, close the adapter and replay the journal in
 * sequence. Deadline tests fire the timers from inside a step of the start, and one test uses real
 * threads and a short span.
 */
#include "engine_helper/engine/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>

#include "engine_helper/diagnostics/diagnostics.h"
#include "engine_helper/engine/fakes.h"
#include "korvix/platform/fake/folders.h"
#include "korvix/platform/known_folders.h"

namespace korvix::engine {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kAssets[] = "/assets";
constexpr char kJournal[] = "/journal";

// Kept apart from the test fixture so that the table tests can build a fresh rig, with its own
// engine and log, for each case.
struct Rig : fake::EngineRig {
  // Leaves the other options at their defaults, so the log level is "info" and KeepTunnel is
  // false; a reload has to set the latter by itself.
  static StartOptions Opts(std::string op) {
    StartOptions o;
    o.ShareURL = "vless://uuid@example.com:443";
    o.OpID = std::move(op);
    o.Rules = {R"({"type":"field"})"};
    return o;
  }

  // Starts into "Running" and forgets the events of the way there.
  void StartRunning(const std::string& op = "ui-1") {
    ASSERT_TRUE(engine().StartOpts(Opts(op)).ok());
    ASSERT_EQ(engine().GetStatus().State, kRunning);
    // Later event lists then hold only what the command under test caused.
    log.Clear();
  }

  // Looks for the source name followed by the text, so the text must match from the start of the
  // message, while a longer message still counts.
  bool HasLine(std::string_view text) const {
    for (const auto& e : ring.Entries()) {
      if (e.find(std::string(" engine ") + std::string(text)) != std::string::npos) return true;
    }
    return false;
  }

  std::string Marker() {
    auto& files = folders.folder(kJournal).files;
    auto it = files.find("cleanup.marker");
    // An absent marker and an empty one both read as "".
    return it == files.end() ? "" : it->second.content;
  }

  // What a full teardown leaves.
  void ExpectTornDown() {
    // These four fields cover the three teardown steps: core stopped, adapter released with its
    // flag and descriptor reset, journal record gone.
    EXPECT_FALSE(core.running);
    EXPECT_FALSE(core.keep_adapter);
    EXPECT_FALSE(journal.record);
    EXPECT_EQ(core.tun_descriptor, "");
  }
};

// Inherits the rig, so test bodies use core, log and journal as their own members. GoogleTest
// creates a new fixture for each test.
class EngineTest : public ::testing::Test, public Rig {};

TEST_F(EngineTest, StartRunsThroughEveryStepAndEndsRunning) {
  // Set before the start, because the engine asks for the descriptor right after it opens the
  // adapter.
  tun.fd = "7";
  ASSERT_TRUE(engine().StartOpts(Opts("ui-9")).ok());
  EXPECT_EQ(engine().GetStatus(), (Status{"Running", "ui-9", "", ""}));
  EXPECT_THAT(log.Events(), ElementsAre("assemble", "journal begin", "tun open Korvix-0000000a",
                                        "keep=1", "core test", "core run"));
  // The core gets the journaled configuration, the asset folder and the adapter's descriptor.
  EXPECT_THAT(core.run_configs.back(), HasSubstr("\"name\":\"Korvix-0000000a\""));
  // What was test-loaded must be the very text that is run, or the test load would prove nothing.
  EXPECT_EQ(core.test_configs.back(), core.run_configs.back());
  EXPECT_EQ(core.asset_location, kAssets);
  EXPECT_EQ(core.tun_descriptor, "7");
  EXPECT_TRUE(core.keep_adapter);
  EXPECT_EQ(assembler.inputs.back().share_link, "vless://uuid@example.com:443");
  EXPECT_EQ(assembler.inputs.back().log_level, "info");
  // The deadline was armed with the configured span and disarmed at the end.
  EXPECT_THAT(timers.spans(), ElementsAre(std::chrono::milliseconds(30000)));
  // A timer left armed could end the process long after a good start.
  EXPECT_EQ(timers.armed(), 0);
  EXPECT_EQ(ring.SessionLabel(), "ui-9");
  EXPECT_TRUE(HasLine("start requested"));
  EXPECT_TRUE(HasLine("ownedTun open name=Korvix-0000000a fd=7"));
  EXPECT_TRUE(HasLine("state=Running"));
  EXPECT_TRUE(exits.codes().empty());
}

// No descriptor is set here, so the engine gets an empty one and logs the adapter in words instead
// of "fd=".
TEST_F(EngineTest, WindowsAdapterWithoutDescriptorIsLoggedAsSuch) {
  ASSERT_TRUE(engine().StartOpts(Opts("ui-1")).ok());
  EXPECT_TRUE(HasLine("ownedTun open name=Korvix-0000000a (windows adapter)"));
}

TEST_F(EngineTest, StartWhileRunningIsBusyAndLeavesTheCoreAlone) {
  StartRunning("ui-1");
  Error err = engine().StartOpts(Opts("ui-2"));
  EXPECT_EQ(err.message(), "busy");
  EXPECT_EQ(engine().GetStatus(), (Status{"Running", "ui-1", "", ""}));
  // The refusal comes before assembly and journal, so no fake was called at all.
  EXPECT_TRUE(log.Events().empty());
  EXPECT_TRUE(core.running);
}

TEST_F(EngineTest, CoreThatExitsWhileRunningIsTornDownAndTheNextStartWorks) {
  StartRunning("ui-1");
  // Calls the engine's exit handler, so the teardown is complete when this returns.
  core.Exit(137);
  // Torn down as a failed start is, at once: no status had to ask first.
  EXPECT_THAT(log.Events(), ElementsAre("core exit 137", "core stop keep=1",
                                        "tun close Korvix-0000000a", "keep=0", "recover"));
  ExpectTornDown();
  EXPECT_EQ(engine().GetStatus(), (Status{"Failed", "", "start", "core exited with code 137"}));
  EXPECT_TRUE(HasLine("core exited while running: core exited with code 137"));
  // Not "busy": the failed state and the replayed journal leave room for a new start.
  EXPECT_TRUE(engine().StartOpts(Opts("ui-2")).ok());
  EXPECT_EQ(engine().GetStatus(), (Status{"Running", "ui-2", "", ""}));
}

TEST_F(EngineTest, CoreFoundGoneWithoutAReportIsTornDownBeforeTheNextCommand) {
  // The three rounds discover the dead core through GetStatus, StartOpts and Prepare, each of
  // which checks for it before its own work.
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    fake::EngineRig t;
    ASSERT_TRUE(t.engine().StartOpts(Opts("ui-1")).ok());
    t.core.running = false;  // gone, and its exit report lost
    if (which == 0) {
      EXPECT_EQ(t.engine().GetStatus().State, kFailed);
    } else if (which == 1) {
      EXPECT_TRUE(t.engine().StartOpts(Opts("ui-2")).ok());
      EXPECT_EQ(t.engine().GetStatus().State, kRunning);
    } else {
      EXPECT_TRUE(t.engine().Prepare().ok());
      EXPECT_EQ(t.engine().GetStatus().State, kIdle);
    }
    // Only the second start opens another adapter, because the teardown closed the first; the
    // other two rounds stay at 1.
    EXPECT_EQ(t.tun.opened, which == 1 ? 2 : 1);
  }
}

TEST_F(EngineTest, ExitReportsAfterTheEngineStoppedTheCoreChangeNothing) {
  StartRunning("ui-1");
  ASSERT_TRUE(engine().Stop("stop-1").ok());
  log.Clear();
  // The stop has cleared core_up_ and the state is "Idle", so the report is dropped and the status
  // keeps "stop-1". The one event is the fake's own.
  core.Exit(0);
  EXPECT_EQ(engine().GetStatus(), (Status{"Idle", "stop-1", "", ""}));
  EXPECT_THAT(log.Events(), ElementsAre("core exit 0"));
}

// Every failure after the state became "Starting" ends in "Failed" after a full teardown, with
// the failing step's message.
TEST_F(EngineTest, StartFailuresTearDownAndRecordTheirStage) {
  struct Case {
    const char* name;
    // Runs before the first engine() call of the case, so changes to the rig's options reach the
    // engine as well.
    std::function<void(Rig&)> arrange;
    const char* stage;
    const char* message;
  };
  // Listed in the order of the start's steps: assets, assembly, journal, adapter settings,
  // adapter, test load, run.
  const std::vector<Case> cases = {
      {"geosite missing",
       [](Rig& t) { t.missing.push_back(platform::JoinPath(kAssets, "geosite.dat")); }, "assets",
       "missing geosite.dat: no such file"},
      {"geoip missing",
       [](Rig& t) { t.missing.push_back(platform::JoinPath(kAssets, "geoip.dat")); }, "assets",
       "missing geoip.dat: no such file"},
      {"assembly rejects the link",
       [](Rig& t) { t.assembler.error = Error::New("share link must start with vless://"); },
       "start", "share link must start with vless://"},
      {"journal record exists", [](Rig& t) { t.journal.begin_error = Error::New("record exists"); },
       "start", "record exists"},
      {"no tun inbound", [](Rig& t) { t.tun.parse_error = Error::New("no tun inbound"); }, "start",
       "no tun inbound"},
      {"adapter cannot open", [](Rig& t) { t.tun.open_error = Error::New("driver missing"); },
       "start", "windows owned Wintun: driver missing"},
      {"test load fails", [](Rig& t) { t.core.test_error = Error::New("bad outbound"); }, "start",
       "bad outbound"},
      {"core start fails", [](Rig& t) { t.core.run_error = Error::New("listen failed"); }, "start",
       "listen failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    c.arrange(t);
    Error err = t.engine().StartOpts(Opts("ui-1"));
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(t.engine().GetStatus(), (Status{"Failed", "", c.stage, c.message}));
    t.ExpectTornDown();
    auto events = t.log.Events();
    // Exactly one replay: a failure must neither skip the recovery nor run it twice.
    EXPECT_EQ(std::count(events.begin(), events.end(), "recover"), 1);
    EXPECT_EQ(t.timers.armed(), 0);
    // Asset failures return before the deadline is armed and log no such line, so only the "start"
    // stage is checked for it.
    if (std::string(c.stage) == "start") {
      EXPECT_TRUE(t.HasLine(std::string("start failed: ") + c.message));
    }
  }
}

TEST_F(EngineTest, FailedStartClosesTheAdapterAfterStoppingTheCoreWithKeepAdapter) {
  core.run_error = Error::New("listen failed");
  ASSERT_FALSE(engine().StartOpts(Opts("ui-1")).ok());
  // The teardown raises the keep flag again before it stops the core, but no second "keep=1" is
  // expected, because the flag has been up since the adapter was opened.
  EXPECT_THAT(log.Events(), ElementsAre("assemble", "journal begin", "tun open Korvix-0000000a",
                                        "keep=1", "core test", "core run", "core stop keep=1",
                                        "tun close Korvix-0000000a", "keep=0", "recover"));
}

TEST_F(EngineTest, DeadlineDuringAssemblyWritesMarkerAndExits124) {
  // Fires the deadline on the start's own thread while it holds the engine lock. The test would
  // hang if the deadline's task needed that lock.
  assembler.during = [this] { ASSERT_TRUE(timers.FireAll()); };
  Error err = engine().StartOpts(Opts("ui-1"));
  EXPECT_THAT(exits.codes(), ElementsAre(124));
  // The marker can be read here because Expire waits, for up to 100 ms, until its writer is done.
  EXPECT_EQ(Marker(), R"({"reason":"start_timeout"})");
  // Only where the exit hook returns (here) does the start go on: it never runs the core.
  EXPECT_EQ(err.message(), "start timeout");
  EXPECT_EQ(engine().GetStatus(), (Status{"Failed", "", "timeout", "start timeout"}));
  // Assembly itself succeeds, so journal, adapter and test load still follow; the expired() check
  // just before Run is what keeps the core from starting.
  EXPECT_TRUE(core.run_configs.empty());
  ExpectTornDown();
}

TEST_F(EngineTest, DeadlineLeavesAnOlderMarkerUntouched) {
  // Different content from the deadline's own marker, so an overwrite would show.
  folders.folder(kJournal).files["cleanup.marker"].content = R"({"reason":"unclean_shutdown"})";
  // Fires at the last step before the core would run, the latest point at which expired() can
  // still prevent it.
  core.during_test = [this] { timers.FireAll(); };
  (void)engine().StartOpts(Opts("ui-1"));
  EXPECT_THAT(exits.codes(), ElementsAre(124));
  EXPECT_EQ(Marker(), R"({"reason":"unclean_shutdown"})");
  EXPECT_TRUE(core.run_configs.empty());
}

TEST_F(EngineTest, DeadlineWithoutMarkerFolderStillExits) {
  // An empty folder name makes writeTimeoutMarker return at once. The exit must still follow, and
  // the journal folder must not be created on the way.
  options.TimeoutMarkerDir.clear();
  assembler.during = [this] { timers.FireAll(); };
  (void)engine().StartOpts(Opts("ui-1"));
  EXPECT_THAT(exits.codes(), ElementsAre(124));
  EXPECT_FALSE(folders.Exists(kJournal));
}

TEST_F(EngineTest, DeadlineAfterAFinishedStartDoesNothing) {
  StartRunning();
  EXPECT_FALSE(timers.FireAll());  // stopped at the end of the start
  EXPECT_TRUE(exits.codes().empty());
  EXPECT_EQ(Marker(), "");
}

// The real timer: the deadline fires on its own task while the start is still assembling.
TEST_F(EngineTest, SystemTimerEndsAnOverrunningStart) {
  Deps deps = FakeDeps();
  // Reports every asset file as present, so the start gets as far as assembly.
  deps.file_status = [](const std::string&) { return Error(); };
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> codes;
  // Called on the timer's thread while the test thread waits, so the list of codes needs a lock of
  // its own.
  deps.exit = [&](int code) {
    std::lock_guard<std::mutex> lock(mu);
    codes.push_back(code);
    cv.notify_all();
  };
  Options opts = options;
  // Short enough to pass while assembly is held up by the hook below.
  opts.StartTimeout = std::chrono::milliseconds(5);
  Engine engine(opts, std::move(deps));
  assembler.during = [&] {
    std::unique_lock<std::mutex> lock(mu);
    // Holds the start until the exit code is in. The ten seconds only keep a broken deadline from
    // hanging the test run.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !codes.empty(); });
  };
  EXPECT_EQ(engine.StartOpts(Opts("ui-1")).message(), "start timeout");
  EXPECT_THAT(codes, ElementsAre(124));
  // The marker attempt precedes the exit hook, so by the time the hook has released the start the
  // file is expected to be there.
  EXPECT_EQ(Marker(), R"({"reason":"start_timeout"})");
}

TEST_F(EngineTest, StopOfIdleEngineWithoutRecordKeepsStatus) {
  StartRunning("ui-1");
  ASSERT_TRUE(engine().Stop("stop-1").ok());
  EXPECT_EQ(engine().GetStatus(), (Status{"Idle", "stop-1", "", ""}));
  log.Clear();
  // Takes the idle path: the journal is replayed, while the status keeps "stop-1" and never shows
  // "stop-2".
  ASSERT_TRUE(engine().Stop("stop-2").ok());
  EXPECT_EQ(engine().GetStatus(), (Status{"Idle", "stop-1", "", ""}));
  EXPECT_THAT(log.Events(), ElementsAre("recover"));  // no core stop
}

TEST_F(EngineTest, StopOfRunningEngineTearsDownInOrder) {
  StartRunning("ui-1");
  ASSERT_TRUE(engine().Stop("stop-1").ok());
  EXPECT_EQ(engine().GetStatus(), (Status{"Idle", "stop-1", "", ""}));
  // The adapter is closed only after the core has stopped using it, and the routes are restored
  // last.
  EXPECT_THAT(log.Events(),
              ElementsAre("core stop keep=1", "tun close Korvix-0000000a", "keep=0", "recover"));
  ExpectTornDown();
  EXPECT_TRUE(HasLine("stop requested"));
}

TEST_F(EngineTest, StopFailures) {
  // The returned error and the status are separate columns because they differ when both steps
  // fail.
  struct Case {
    const char* name;
    bool stop_fails;
    bool recover_fails;
    const char* returned;
    Status status;
  };
  const std::vector<Case> cases = {
      {"core stop", true, false, "kill failed", {"Failed", "", "cleanup", "kill failed"}},
      {"recovery", false, true, "routes remain", {"Failed", "", "recovery", "routes remain"}},
      // Both: the status names the recovery, the caller hears of the stop.
      {"both", true, true, "kill failed", {"Failed", "", "recovery", "routes remain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    // The faults are set after the start, so they hit only the stop.
    t.StartRunning();
    if (c.stop_fails) t.core.stop_error = Error::New("kill failed");
    if (c.recover_fails) t.journal.recover_error = Error::New("routes remain");
    EXPECT_EQ(t.engine().Stop("stop-1").message(), c.returned);
    EXPECT_EQ(t.engine().GetStatus(), c.status);
  }
}

TEST_F(EngineTest, StopOfIdleEngineWhoseRecoveryFails) {
  journal.recover_error = Error::New("routes remain");
  EXPECT_EQ(engine().Stop("stop-1").message(), "routes remain");
  // A stop with no core to stop can still fail: the idle path reports the recovery error and drops
  // the operation id.
  EXPECT_EQ(engine().GetStatus(), (Status{"Failed", "", "recovery", "routes remain"}));
}

TEST_F(EngineTest, PrepareRefusedWhileRunning) {
  StartRunning("ui-1");
  EXPECT_EQ(engine().Prepare().message(), "cannot prepare while engine is active");
  // Refused before the state becomes "Preparing", so the status still belongs to "ui-1".
  EXPECT_EQ(engine().GetStatus(), (Status{"Running", "ui-1", "", ""}));
  EXPECT_TRUE(core.running);
}

TEST_F(EngineTest, PrepareFromFailedTearsDownAndEndsIdle) {
  core.run_error = Error::New("listen failed");
  ASSERT_FALSE(engine().StartOpts(Opts("ui-1")).ok());
  ASSERT_EQ(engine().GetStatus().State, kFailed);
  folders.folder(kJournal).files["cleanup.marker"].content = "{}";
  log.Clear();
  ASSERT_TRUE(engine().Prepare().ok());
  EXPECT_EQ(engine().GetStatus(), (Status{"Idle", "", "", ""}));
  // The failed start has already stopped the core and closed the adapter, so only the journal is
  // left to replay.
  EXPECT_THAT(log.Events(), ElementsAre("recover"));
  EXPECT_EQ(Marker(), "");  // the journal folder's marker is gone after the recovery
}

TEST_F(EngineTest, PrepareFailures) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    const char* returned;
    Status status;
  };
  // No case starts the engine. Where a core must be stopped, the fake is marked as running by
  // hand, and Prepare acts on that rather than on its own state.
  const std::vector<Case> cases = {
      {"no asset folder",
       [](Rig& t) { t.options.AssetsDir.clear(); },
       "assets dir not configured",
       {"Failed", "", "assets", "assets dir not configured"}},
      {"recovery",
       [](Rig& t) { t.journal.recover_error = Error::New("routes remain"); },
       "routes remain",
       {"Failed", "", "recovery", "routes remain"}},
      {"core stop",
       [](Rig& t) {
         t.core.running = true;  // a core that outlived its start (e.g. the engine failed)
         t.core.stop_error = Error::New("kill failed");
       },
       "kill failed",
       {"Failed", "", "cleanup", "kill failed"}},
      {"core stop and recovery",
       [](Rig& t) {
         t.core.running = true;
         t.core.stop_error = Error::New("kill failed");
         t.journal.recover_error = Error::New("routes remain");
       },
       "kill failed",
       {"Failed", "", "recovery", "routes remain"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    c.arrange(t);
    EXPECT_EQ(t.engine().Prepare().message(), c.returned);
    EXPECT_EQ(t.engine().GetStatus(), c.status);
  }
}

TEST_F(EngineTest, PrepareWithAssetsMissingTearsNothingDown) {
  missing.push_back(platform::JoinPath(kAssets, "geoip.dat"));
  EXPECT_EQ(engine().Prepare().message(), "missing geoip.dat: no such file");
  // Not even "recover" appears, since the asset check comes before the teardown.
  EXPECT_TRUE(log.Events().empty());
}

TEST_F(EngineTest, ReloadWithJournalRecordKeepsTheAdapter) {
  StartRunning("ui-1");
  // The record is what makes a reload keep the adapter, so the rest of the test depends on it.
  ASSERT_TRUE(journal.record);
  ASSERT_TRUE(engine().ReloadOpts(Opts("ui-2")).ok());
  EXPECT_EQ(engine().GetStatus(), (Status{"Running", "ui-2", "", ""}));
  // The core stops with the adapter kept; the adapter is neither closed nor reopened, the
  // journal is not recovered and the new run carries the journaled identity.
  EXPECT_THAT(log.Events(), ElementsAre("core stop keep=1", "assemble", "journal reuse",
                                        "core test", "core run"));
  EXPECT_EQ(tun.opened, 1);
  EXPECT_THAT(core.run_configs.back(), HasSubstr("\"name\":\"Korvix-0000000a\""));
  EXPECT_TRUE(core.keep_adapter);
  EXPECT_TRUE(HasLine("reload keepTunnel=true ownedTun=true"));
  EXPECT_TRUE(HasLine("start keepTunnel=true"));
  EXPECT_TRUE(HasLine("ownedTun reuse name=Korvix-0000000a"));
}

TEST_F(EngineTest, ReloadWithRecordButNoAdapterHoldsKeepAdapterAroundTheStop) {
  // The state is still "Idle" here; the running core alone sends the reload into its stop branch.
  core.running = true;  // a core that runs without an adapter of ours
  journal.record = true;
  ASSERT_TRUE(engine().ReloadOpts(Opts("ui-2")).ok());
  auto events = log.Events();
  // Guards the range below, which takes three events. The start that follows is covered by other
  // tests.
  ASSERT_GE(events.size(), 3u);
  EXPECT_THAT(std::vector<std::string>(events.begin(), events.begin() + 3),
              ElementsAre("keep=1", "core stop keep=1", "keep=0"));
  EXPECT_TRUE(HasLine("reload keepTunnel=true keepAdapter=true"));
}

TEST_F(EngineTest, ReloadWithoutRecordStartsAfresh) {
  StartRunning("ui-1");
  // Without a record the reload must release the adapter and replay the journal before it starts,
  // so the same adapter name is closed and opened again.
  journal.record = false;  // e.g. recovered by someone else
  ASSERT_TRUE(engine().ReloadOpts(Opts("ui-2")).ok());
  EXPECT_THAT(
      log.Events(),
      ElementsAre("core stop keep=1", "tun close Korvix-0000000a", "keep=0", "recover", "assemble",
                  "journal begin", "tun open Korvix-0000000a", "keep=1", "core test", "core run"));
}

TEST_F(EngineTest, ReloadFailuresBeforeTheStartLeaveTheStatus) {
  StartRunning("ui-1");
  core.stop_error = Error::New("kill failed");
  auto [state, err] = engine().ReloadOptsWithState(Opts("ui-2"));
  // The reload returns right after the failed stop, before it sets a state or begins a start, so
  // "ui-1" remains.
  EXPECT_EQ(state, "Running");
  EXPECT_EQ(err.message(), "kill failed");
  EXPECT_EQ(engine().GetStatus(), (Status{"Running", "ui-1", "", ""}));

  // A fresh rig is idle with neither core nor record, so the reload skips the stop and fails at
  // the recovery, which leaves the state as it was.
  Rig t;
  t.journal.recover_error = Error::New("routes remain");
  auto [state2, err2] = t.engine().ReloadOptsWithState(Opts("ui-2"));
  EXPECT_EQ(state2, "Idle");
  EXPECT_EQ(err2.message(), "routes remain");
}

TEST_F(EngineTest, ReloadThatFailsToStartEndsFailed) {
  StartRunning("ui-1");
  core.test_error = Error::New("bad outbound");
  auto [state, err] = engine().ReloadOptsWithState(Opts("ui-2"));
  EXPECT_EQ(state, "Failed");
  EXPECT_EQ(err.message(), "bad outbound");
  // By the time the test load fails the old core is gone, so the kept adapter and its record are
  // given up too.
  ExpectTornDown();
}

TEST_F(EngineTest, ValidateChecksAssetsThenTestLoads) {
  EXPECT_TRUE(engine().Validate("{}").ok());
  EXPECT_THAT(core.test_configs, ElementsAre("{}"));
  missing.push_back(platform::JoinPath(kAssets, "geosite.dat"));
  EXPECT_EQ(engine().Validate("{}").message(), "missing geosite.dat: no such file");
  // Still one entry: the missing file ended the second call before the core saw the configuration.
  EXPECT_EQ(core.test_configs.size(), 1u);
  EXPECT_EQ(engine().CoreVersion(), "v1.2.3");
}

}  // namespace
}  // namespace korvix::engine
