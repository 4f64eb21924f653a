/*
 * Runs the start-up check against a guard whose answers are set beforehand and records what
 * reaches each outlet: events, debugger text, terminal lines, alerts and waits. No time really
 * passes, because the wait function only adds up the durations it is given. The first test goes
 * through the outcomes of taking the guard, the second through refused entries, once with a guard
 * in the end and once without.
 */
#include "host/instance_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvix::host {
namespace {

class ScriptedGuard : public platform::SingleInstance {
 public:
  platform::InstanceGuard acquire = platform::InstanceGuard::kOwned;
  int show_succeeds_at = 0;  // 1-based try that reaches the other instance; 0: never
  int tries = 0;
  std::vector<platform::GuardRefusal> refused;
  platform::InstanceGuard Acquire() override { return acquire; }
  std::vector<platform::GuardRefusal> Refusals() const override { return refused; }
  void Release() override {}
  // Counts first and compares after, so 3 gives false, false, true. The default 0 never matches,
  // as the count is already 1 at the first comparison.
  bool ShowRunningInstance() override { return ++tries == show_succeeds_at; }
  void ServeShowRequests(std::function<void()>) override {}
};

struct CheckRun {
  bool goes_on;
  std::vector<std::string> events;
  std::vector<std::string> debug;
  std::vector<std::string> warned;
  std::vector<std::string> alerts;
  std::chrono::milliseconds waited{0};
  int tries;
};

// Takes the guard by value, so the test's own object is left unchanged; the number of tries has to
// be copied out of the local one into the result.
CheckRun Check(ScriptedGuard guard) {
  CheckRun r{};
  r.goes_on = CheckSingleInstance(
      InstanceCheckDeps{guard, [&](const char* e) { r.events.push_back(e); },
                        [&](const char* t) { r.debug.push_back(t); },
                        [&](std::chrono::milliseconds d) { r.waited += d; },
                        [&](const std::string& line) { r.warned.push_back(line); },
                        [&](const std::string& message) { r.alerts.push_back(message); }});
  r.tries = guard.tries;
  return r;
}

TEST(InstanceCheck, Outcomes) {
  // The defaults stand for the plain case: the guard is owned and nothing was refused.
  ScriptedGuard owned;
  CheckRun r = Check(owned);
  EXPECT_TRUE(r.goes_on);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.tries, 0);

  // No guard to be had: the start ends, and says why, rather than run beside another instance.
  ScriptedGuard none;
  none.acquire = platform::InstanceGuard::kUnavailable;
  r = Check(none);
  EXPECT_FALSE(r.goes_on);
  EXPECT_EQ(r.events, std::vector<std::string>{"event=native_single_instance_unavailable"});
  EXPECT_EQ(r.debug, std::vector<std::string>{"[Korvix] CreateMutexW failed; no single-instance "
                                              "guard, so this start ends\n"});
  ASSERT_EQ(r.alerts.size(), 1u);
  EXPECT_NE(r.alerts[0].find("Korvix cannot start"), std::string::npos);
  // Without a guard nothing is known of another instance, so none is asked to show its window.
  EXPECT_EQ(r.tries, 0);

  ScriptedGuard found;
  found.acquire = platform::InstanceGuard::kAnotherInstance;
  found.show_succeeds_at = 3;
  r = Check(found);
  EXPECT_FALSE(r.goes_on);
  EXPECT_EQ(r.events, std::vector<std::string>{"event=native_single_instance_exit window_found=1"});
  // Tries 1 and 2 miss and wait 150 ms each; the hit on the third returns before another wait, so
  // 2 x 150 = 300.
  EXPECT_EQ(r.waited, std::chrono::milliseconds(300));

  ScriptedGuard missing;
  missing.acquire = platform::InstanceGuard::kAnotherInstance;
  r = Check(missing);
  EXPECT_FALSE(r.goes_on);
  EXPECT_EQ(r.tries, 10);
  EXPECT_EQ(r.waited, std::chrono::milliseconds(1500));  // a wait after the tenth miss too
  EXPECT_EQ(r.events, std::vector<std::string>{"event=native_single_instance_exit window_found=0"});
  EXPECT_EQ(r.debug, std::vector<std::string>{
                         "[Korvix] Existing instance detected but window was not found\n"});
}

// Every refused entry at the guard's place leaves a start-up event and a line for the terminal,
// whatever the outcome.
TEST(InstanceCheck, RefusedEntriesAreReported) {
  ScriptedGuard moved;
  // The values are the refused path, what it is, its owner and the place the guard is in instead.
  // `acquire` keeps its default kOwned, so the start goes on in spite of the refusal.
  moved.refused = {{"/tmp/Korvix-1000", "link", 65534, "/home/u/.local/state/Korvix"}};
  CheckRun r = Check(moved);
  EXPECT_TRUE(r.goes_on);
  EXPECT_EQ(r.events,
            std::vector<std::string>{"event=native_single_instance_refused kind=link owner=65534"});
  EXPECT_EQ(r.warned, std::vector<std::string>{
                          "[Korvix] single-instance guard: /tmp/Korvix-1000 is a link of user "
                          "65534, not a folder of this user's own that only this user can write: "
                          "refused; the guard is in /home/u/.local/state/Korvix instead"});

  ScriptedGuard nowhere;
  nowhere.acquire = platform::InstanceGuard::kUnavailable;
  // An empty last value means there is no other place to name, and the line then ends at
  // "refused".
  nowhere.refused = {{"/tmp/Korvix-1000", "file", 65534, ""},
                     {"/home/u/.local/state/Korvix", "file", 65534, ""}};
  r = Check(nowhere);
  EXPECT_FALSE(r.goes_on);
  // One event for each refusal, in the order of the list, and the outcome's event last.
  EXPECT_EQ(r.events,
            (std::vector<std::string>{"event=native_single_instance_refused kind=file owner=65534",
                                      "event=native_single_instance_refused kind=file owner=65534",
                                      "event=native_single_instance_unavailable"}));
  EXPECT_EQ(r.warned.size(), 3u);  // two refusals, then why the start ends
}

}  // namespace
}  // namespace korvix::host
