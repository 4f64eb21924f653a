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
  platform::InstanceGuard Acquire() override { return acquire; }
  void Release() override {}
  bool ShowRunningInstance() override { return ++tries == show_succeeds_at; }
  void ServeShowRequests(std::function<void()>) override {}
};

struct CheckRun {
  bool goes_on;
  std::vector<std::string> events;
  std::vector<std::string> debug;
  std::chrono::milliseconds waited{0};
  int tries;
};

CheckRun Check(ScriptedGuard guard) {
  CheckRun r{};
  r.goes_on =
      CheckSingleInstance(InstanceCheckDeps{guard, [&](const char* e) { r.events.push_back(e); },
                                            [&](const char* t) { r.debug.push_back(t); },
                                            [&](std::chrono::milliseconds d) { r.waited += d; }});
  r.tries = guard.tries;
  return r;
}

TEST(InstanceCheck, Outcomes) {
  ScriptedGuard owned;
  CheckRun r = Check(owned);
  EXPECT_TRUE(r.goes_on);
  EXPECT_TRUE(r.events.empty());
  EXPECT_EQ(r.tries, 0);

  ScriptedGuard none;
  none.acquire = platform::InstanceGuard::kUnavailable;
  r = Check(none);
  EXPECT_TRUE(r.goes_on);
  EXPECT_EQ(r.debug,
            std::vector<std::string>{
                "[Korvix] CreateMutexW failed; continuing without single-instance guard\n"});

  ScriptedGuard found;
  found.acquire = platform::InstanceGuard::kAnotherInstance;
  found.show_succeeds_at = 3;
  r = Check(found);
  EXPECT_FALSE(r.goes_on);
  EXPECT_EQ(r.events, std::vector<std::string>{"event=native_single_instance_exit window_found=1"});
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

}  // namespace
}  // namespace korvix::host
