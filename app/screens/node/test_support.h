// Fixtures shared by the node screen tests: a page source and a latency prober answered by hand.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/screens/node/node_latency_controller.h"
#include "app/screens/node/node_list_controller.h"
#include "app/screens/node/node_picker_controller.h"

namespace korvix::screens::testing {

// The session as a picker test answers it: "timeout" is a network failure, the conflict
// inspection says `label`.
class StubPickerSession final : public NodePickerSession {
 public:
  // These three are functions rather than values, so a test can change an answer while a
  // controller is already using the session.
  std::function<std::int64_t()> generation = [] { return std::int64_t{1}; };
  std::function<bool()> changing = [] { return false; };
  std::function<AppLocale()> localeNow = [] { return AppLocale::en; };
  std::optional<bool> vip;
  std::string label;

  std::int64_t credentialGeneration() override { return generation(); }
  bool identityChanging() override { return changing(); }
  AppLocale locale() override { return localeNow(); }
  std::optional<bool> vipNow() override { return vip; }
  bool isNetworkListError(const std::string& code) override { return code == "timeout"; }
  // The task is already completed when returned, and the error code passed in has no effect on the
  // label.
  async::Task<std::string> networkFailureLabel(std::string) override {
    return async::Task<std::string>::fromValue(label);
  }
};

// An empty title falls back to one made from the key: node("k1") is titled "Node k1" and has the
// URL "env-k1".
inline NodeSummary node(const std::string& key, const std::string& title = "") {
  NodeSummary n;
  n.key = key;
  n.title = title.empty() ? "Node " + key : title;
  n.nodeUrl = "env-" + key;
  return n;
}

// Keys are numbered from `from`, so nodes(3, 2) gives k3 and k4, and consecutive ranges give pages
// without duplicate keys. A count of zero gives an empty list.
inline std::vector<NodeSummary> nodes(int from, int count, const std::string& prefix = "k") {
  std::vector<NodeSummary> out;
  for (int i = from; i < from + count; ++i) out.push_back(node(prefix + std::to_string(i)));
  return out;
}

// `total` is independent of the rows, so a page can announce more nodes than it carries.
inline NodeGroupPage groupPage(std::int64_t current, std::int64_t total,
                               std::vector<NodeSummary> rows) {
  NodeGroupPage p;
  p.rows = std::move(rows);
  p.total = total;
  p.currentPage = current;
  return p;
}

// Each fetch is queued with its arguments and an open promise, and its task stays pending until
// the test calls answer or fail. Both take the front of the queue, so a call must be pending.
class ManualPageSource : public NodePageSource {
 public:
  struct Call {
    std::int64_t page;
    std::int64_t pageSize;
    std::int64_t generation;
    async::Promise<NodeGroupPage> promise;
  };

  async::Task<NodeGroupPage> fetchGroup(std::int64_t page, std::int64_t pageSize,
                                        std::int64_t generation) override {
    calls.push_back(Call{page, pageSize, generation, {}});
    ++total;
    return calls.back().promise.task();
  }
  // Answers the oldest pending call.
  void answer(NodeGroupPage page) {
    // Settled before it is removed: a fetch made in the meantime joins the back, and pop_front
    // still drops the answered call.
    calls.front().promise.setValue(std::move(page));
    calls.pop_front();
  }
  template <class E>
  void fail(E error) {
    calls.front().promise.fail(std::move(error));
    calls.pop_front();
  }

  std::deque<Call> calls;
  // Counts every fetch ever made, while `calls` holds just the unanswered ones.
  int total = 0;
};

class ManualProber : public LatencyProber {
 public:
  struct Call {
    NodeLatencyTarget target;
    async::Promise<std::map<std::string, LatencySample>> promise;
  };

  async::Task<std::map<std::string, LatencySample>> probeMany(
      std::vector<NodeLatencyTarget> targets, std::function<bool()>) override {
    // Records the first target alone; an empty target list throws from at().
    calls.push_back(Call{targets.at(0), {}});
    ++total;
    // Taken after the push, so the new probe counts: with two pending, a third raises the peak to
    // 3, and later answers never lower it.
    maxInFlight = std::max<int>(maxInFlight, static_cast<int>(calls.size()));
    return calls.back().promise.task();
  }
  // `index` is a position among the pending probes, and erasing shifts the later ones down: with
  // a, b and c pending, answering 0 leaves b at 0. Probes can thus finish in any order.
  void answerMs(std::size_t index, std::int64_t ms) {
    LatencySample s;
    s.key = calls.at(index).target.key;
    s.ms = ms;
    std::map<std::string, LatencySample> m{{s.key, s}};
    calls.at(index).promise.setValue(std::move(m));
    calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // The probe succeeds but brings no sample for its key, which differs from a failed task.
  void answerEmpty(std::size_t index) {
    calls.at(index).promise.setValue(std::map<std::string, LatencySample>{});
    calls.erase(calls.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // Oldest first, so a key's position here is the index that answerMs and answerEmpty take.
  std::vector<std::string> pendingKeys() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.target.key);
    return out;
  }

  std::deque<Call> calls;
  int total = 0;
  int maxInFlight = 0;
};

}  // namespace korvix::screens::testing
