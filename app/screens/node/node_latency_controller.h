// Latency of the listed nodes, measured in batches of at most five concurrent probes. One batch
// belongs to one owner (a picker); the same owner may append nodes to its running batch, while a
// forced request or a request of another owner stops the batch and starts a new one under a new
// generation. Results younger than 600 s are not measured again unless forced.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/account_models.h"

namespace korvix::screens {

using business::NodeSummary;

struct LatencySample {
  std::string key;
  async::Executor::TimePoint measuredAt{};  // steady clock
  std::optional<std::int64_t> ms;
  bool timedOut = false;
  bool failed = false;
  std::optional<std::string> host;

  friend bool operator==(const LatencySample&, const LatencySample&) = default;
};

struct NodeLatencyTarget {
  std::string key;  // trimmed
  std::optional<std::string> nodeUrl;

  friend bool operator==(const NodeLatencyTarget&, const NodeLatencyTarget&) = default;
};

// The latest sample per node key. Copies are cheap: they share one table, and each write through
// any of them makes a new revision of it, which every copy then sees. Samples only ever get newer
// and none is removed, so a state's samples are the newest ones whatever state they came with;
// two copies are equal when they are the same revision (or, for separate tables, the same
// samples).
class LatencySamples {
 public:
  const LatencySample* find(const std::string& key) const {
    if (!table_) return nullptr;
    auto it = table_->samples.find(key);
    return it == table_->samples.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return table_ ? table_->samples.size() : 0; }
  bool empty() const { return size() == 0; }
  // Stores `sample` as the latest of `key`.
  void set(const std::string& key, LatencySample sample) {
    if (!table_) table_ = std::make_shared<Table>();
    table_->samples.insert_or_assign(key, std::move(sample));
    revision_ = ++table_->head;
  }

  friend bool operator==(const LatencySamples& a, const LatencySamples& b) {
    if (a.table_ == b.table_) return a.revision_ == b.revision_;
    if (a.size() != b.size()) return false;
    for (const auto& [key, sample] : a.table_->samples) {
      const LatencySample* other = b.find(key);
      if (other == nullptr || !(*other == sample)) return false;
    }
    return true;
  }

 private:
  struct Table {
    std::unordered_map<std::string, LatencySample> samples;
    std::uint64_t head = 0;
  };
  std::shared_ptr<Table> table_;
  std::uint64_t revision_ = 0;
};

struct NodeLatencyUiState {
  LatencySamples samples;
  bool probing = false;
  std::int64_t progressIndex = 0;
  std::int64_t progressTotal = 0;
  std::string activeNodeKey;  // the key recorded last; empty when none (keys are never blank)

  const LatencySample* sampleFor(const std::string& key) const { return samples.find(key); }
  friend bool operator==(const NodeLatencyUiState&, const NodeLatencyUiState&) = default;
};

// The measurement itself: the business layer's node latency probe over the engine's protected
// TCP probe in production. Yields a sample per key it could measure; `stop` tells it to give up
// between tries.
class LatencyProber {
 public:
  virtual ~LatencyProber() = default;
  virtual async::Task<std::map<std::string, LatencySample>> probeMany(
      std::vector<NodeLatencyTarget> targets, std::function<bool()> stop) = 0;
};

// Identifies the caller of a batch; one per picker instance.
using LatencyOwner = const void*;

class NodeLatencyController {
 public:
  static constexpr int kMaxWorkers = 5;
  static constexpr std::chrono::seconds kFreshFor{600};

  // `prober` and `executor` must outlive the controller.
  NodeLatencyController(LatencyProber& prober, async::Executor& executor);
  ~NodeLatencyController();
  NodeLatencyController(const NodeLatencyController&) = delete;
  NodeLatencyController& operator=(const NodeLatencyController&) = delete;

  const NodeLatencyUiState& state() const;
  async::StateCell<NodeLatencyUiState>& stateCell();
  std::uint64_t generation() const;

  // Completes when the batch that took the request has finished, at once when nothing was
  // queued. `isAlive` tells whether the caller still wants results.
  async::Task<void> probeListedNodes(std::vector<NodeSummary> nodes, bool append, bool force,
                                     LatencyOwner owner, std::vector<std::string> priorityKeys,
                                     std::function<bool()> isAlive);
  // Stops the running batch when no owner is given or it is the current one; the probing state
  // is cleared at once.
  void cancel(std::optional<LatencyOwner> owner = std::nullopt);
  // The same stop with the probing state cleared in a later turn of the loop (while the caller
  // is being torn down).
  void cancelAfterFrame(LatencyOwner owner);

  void dispose();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The targets left after dropping blank and repeated keys and, unless forced, keys measured less
// than 600 s before `now` (a failed or timed-out sample counts as fresh).
std::vector<NodeLatencyTarget> filterLatencyTargets(const std::vector<NodeSummary>& nodes,
                                                    const NodeLatencyUiState& state,
                                                    async::Executor::TimePoint now, bool force);
// Targets whose key is among the (trimmed) priority keys first, each part in its own order.
std::vector<NodeLatencyTarget> orderByPriority(std::vector<NodeLatencyTarget> targets,
                                               const std::vector<std::string>& priorityKeys);

// What the latency label of a node shows.
struct LatencyLabel {
  enum class Kind { untested, ms, timeout, failed };
  Kind kind = Kind::untested;
  std::int64_t ms = 0;  // the measured value, at least 0 (Kind::ms)
  bool capped = false;  // the value is above what the row has room for
  friend bool operator==(const LatencyLabel&, const LatencyLabel&) = default;
};
inline constexpr std::int64_t kLatencyDisplayCapMs = 999;
LatencyLabel latencyLabel(const LatencySample* sample);

}  // namespace korvix::screens
