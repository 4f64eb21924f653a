// Scriptable stand-ins for elevation, detached launch, the elevation prompt and termination.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvix/platform/detached_launch.h"
#include "korvix/platform/elevation_prompt.h"
#include "korvix/platform/process_elevation.h"
#include "korvix/platform/process_termination.h"

namespace korvix::platform::fake {

class FakeProcessElevation : public ProcessElevation {
 public:
  ElevationLevel level = ElevationLevel::kFull;
  bool fail = false;
  int queries = 0;
  Result<ElevationLevel> Current() override {
    ++queries;
    if (fail) return Error::New("token unavailable");
    return level;
  }
};

class FakeDetachedLauncher : public DetachedLauncher {
 public:
  bool fail = false;
  std::vector<std::pair<std::string, std::vector<std::string>>> launched;
  Error Launch(const std::string& program, const std::vector<std::string>& args) override {
    // Recorded before the outcome is chosen, so a failed launch is listed too.
    launched.emplace_back(program, args);
    return fail ? Error::New("spawn failed") : Error();
  }
};

class FakeElevationPrompt : public ElevationPrompt {
 public:
  PromptOutcome outcome = PromptOutcome::kStarted;
  std::vector<std::pair<std::string, std::vector<std::string>>> prompted;
  std::size_t lifelines = 0;
  std::size_t released = 0;
  PromptOutcome RunElevated(const std::string& program,
                            const std::vector<std::string>& args) override {
    prompted.emplace_back(program, args);
    // Only a started program holds a lifeline: two starts and one decline leave 2, so the next
    // release returns 2 and the one after it 0.
    if (outcome == PromptOutcome::kStarted) ++lifelines;
    return outcome;
  }
  std::size_t ReleaseLifelines() override {
    std::size_t n = lifelines;
    // Adds up over all releases, while the return value covers this call alone.
    released += n;
    lifelines = 0;
    return n;
  }
};

class FakeProcessTerminator : public ProcessTerminator {
 public:
  std::map<uint32_t, TerminateOutcome> outcomes;  // default: kTerminated
  std::set<uint32_t> foreign_accounts;            // pids of other users or sessions
  std::vector<uint32_t> terminated;               // every pid asked to end, in order
  // The wait time is ignored, and foreign_accounts is not consulted: a foreign pid without a
  // scripted outcome still reports kTerminated.
  TerminateOutcome Terminate(uint32_t pid, std::chrono::milliseconds) override {
    terminated.push_back(pid);
    auto it = outcomes.find(pid);
    return it == outcomes.end() ? TerminateOutcome::kTerminated : it->second;
  }
  bool SameUserAndSession(uint32_t pid) override { return foreign_accounts.count(pid) == 0; }
};

}  // namespace korvix::platform::fake
