/*
 * Measures the latency of listed nodes with a limited number of coroutine workers that take
 * targets from one shared queue and publish each sample in the state cell. `probeFlow` filters and
 * orders the nodes, then starts a batch or adds to the running one, and waits for its end.
 * Starting, stopping and disposing raise the generation, and a worker whose batch carries an older
 * one leaves. The coroutines share the core, so it can outlive the controller. Nothing is locked,
 * so calls and resumed coroutines must not run in parallel.
 */
#include "app/screens/node/node_latency_controller.h"

#include <deque>
#include <set>
#include <utility>

#include "app/async/combinators.h"
#include "support/text/text.h"

namespace korvix::screens {

namespace {

std::string trimmed(std::string_view s) { return std::string(korvix::text::TrimSpace(s)); }

// One probing run, shared by its workers. It remembers the generation it was started under, which
// tells whether it is still the current run.
struct Batch {
  std::uint64_t generation = 0;
  async::Executor::TimePoint startedAt{};
  std::function<bool()> isAlive;
  std::deque<NodeLatencyTarget> queue;
  // Keys stay here after leaving the queue, so an appended page does not probe a node again that
  // this run already took.
  std::set<std::string> seenKeys;
  async::Promise<void> completer;
  // Must follow `completer`, from which it is initialised. Callers copy this task to wait for the
  // end of the run.
  async::Task<void> finished = completer.task();
  std::int64_t total = 0;
  std::int64_t done = 0;
  int activeWorkers = 0;

  // The number of targets queued: those the batch has not seen before.
  std::size_t enqueue(const std::vector<NodeLatencyTarget>& targets) {
    std::size_t queued = 0;
    for (const auto& t : targets) {
      if (!seenKeys.insert(t.key).second) continue;
      queue.push_back(t);
      ++total;
      ++queued;
    }
    return queued;
  }
  void complete() { completer.setValue(); }
};

}  // namespace

struct NodeLatencyController::Core {
  LatencyProber* prober = nullptr;
  async::Executor* executor = nullptr;
  async::StateCell<NodeLatencyUiState> state;
  bool stopped = false;
  std::uint64_t generation = 0;
  std::optional<LatencyOwner> currentOwner;
  std::shared_ptr<Batch> activeBatch;
  bool alive = true;

  bool stopTest(const Batch& b) const {
    // A new run sets `stopped` back to false, so it is the generation that keeps the workers of an
    // earlier run stopped.
    return stopped || generation != b.generation || !alive || (b.isAlive && !b.isAlive());
  }

  void clearProbing(std::uint64_t g) {
    const NodeLatencyUiState& s = state.value();
    // Acts only while `g` is the latest generation: a run started since then has its own probing
    // flag. When nothing is set the cell is left alone, so subscribers are not woken. Samples are
    // kept.
    if (alive && g == generation && (s.probing || !s.activeNodeKey.empty())) {
      NodeLatencyUiState next = s;
      next.probing = false;
      next.activeNodeKey.clear();
      state.set(std::move(next));
    }
  }

  // Answers the generation of the stop, or none when the owner was not the current one.
  std::optional<std::uint64_t> stop(std::optional<LatencyOwner> owner) {
    // Without an owner the stop applies to whichever run is current.
    if (owner && owner != currentOwner) return std::nullopt;
    stopped = true;
    currentOwner.reset();
    // The workers still hold the batch; the last of them to leave completes it and so releases its
    // waiters.
    activeBatch.reset();
    return ++generation;
  }
};

namespace {

using Core = NodeLatencyController::Core;

// Declared ahead because the last worker may start new ones, and these run the same worker
// function.
void ensureWorkers(std::shared_ptr<Core> c, std::shared_ptr<Batch> b);

void finishBatch(Core& c, Batch& b) {
  // A newer batch may have taken this place already and must stay.
  if (c.activeBatch.get() == &b) c.activeBatch.reset();
  // A superseded batch leaves the state to its successor, but is still completed below so that its
  // callers go on.
  if (c.alive && b.generation == c.generation) {
    NodeLatencyUiState next = c.state.value();
    next.probing = false;
    next.activeNodeKey.clear();
    c.state.set(std::move(next));
  }
  b.complete();
}

async::Task<void> runBatchWorker(std::shared_ptr<Core> c, std::shared_ptr<Batch> b) {
  std::weak_ptr<Core> weakCore = c;
  std::weak_ptr<Batch> weakBatch = b;
  // Holds weak pointers, so a prober that keeps the function does not keep the core or the batch
  // alive; once either is gone it answers stop.
  std::function<bool()> stop = [weakCore, weakBatch]() {
    auto core = weakCore.lock();
    auto batch = weakBatch.lock();
    return !core || !batch || core->stopTest(*batch);
  };
  for (;;) {
    if (c->stopTest(*b) || b->queue.empty()) break;
    NodeLatencyTarget target = b->queue.front();
    b->queue.pop_front();
    std::vector<NodeLatencyTarget> one{target};
    async::Task<std::map<std::string, LatencySample>> probe;
    // Catches a throw from the call itself; `probe` then stays empty and goes the way of a failed
    // task.
    try {
      probe = c->prober->probeMany(std::move(one), stop);
    } catch (...) {
    }
    // A probe that never started fails as an empty task does.
    async::Outcome<std::map<std::string, LatencySample>> answer =
        co_await async::outcomeOf(std::move(probe));
    // The run may have been stopped during the wait; a late answer is then discarded.
    if (c->stopTest(*b)) break;
    if (!answer) continue;  // a failing probe call drops the target without a sample
    std::map<std::string, LatencySample> result = std::move(answer).value();
    LatencySample sample;
    if (auto it = result.find(target.key); it != result.end()) {
      sample = it->second;
    } else {
      // An answer without this node's key counts as a failed measurement, so the node still gets a
      // sample.
      sample.key = target.key;
      sample.failed = true;
    }
    sample.key = target.key;
    // All samples of a batch carry its start time, so they also go stale together.
    sample.measuredAt = b->startedAt;
    ++b->done;
    // Copied after the wait, since other workers may have published samples meanwhile.
    NodeLatencyUiState next = c->state.value();
    next.samples.set(target.key, std::move(sample));
    next.progressIndex = b->done;
    next.progressTotal = b->total;
    next.activeNodeKey = target.key;
    c->state.set(std::move(next));
  }
  --b->activeWorkers;
  // Only the last worker to leave decides whether the batch ends.
  if (b->activeWorkers > 0) co_return;
  if (!c->stopTest(*b) && !b->queue.empty()) {
    ensureWorkers(c, b);  // targets were appended while the last worker was leaving
  } else {
    finishBatch(*c, *b);
  }
}

void ensureWorkers(std::shared_ptr<Core> c, std::shared_ptr<Batch> b) {
  while (b->activeWorkers < NodeLatencyController::kMaxWorkers && !b->queue.empty()) {
    // Counted before the start, so that a worker running at once finds itself in the count when it
    // leaves.
    ++b->activeWorkers;
    async::detach(runBatchWorker(c, b), nullptr);
  }
}

async::Task<void> probeFlow(std::shared_ptr<Core> c, std::vector<NodeSummary> nodes, bool append,
                            bool force, LatencyOwner owner, std::vector<std::string> priorityKeys,
                            std::function<bool()> isAlive) {
  // Read once, so freshness and the batch's start time are judged by the same moment.
  const auto now = c->executor->now();
  auto alive = [&isAlive]() { return !isAlive || isAlive(); };
  if (c->state.value().probing) {
    // The same owner without `force` never restarts its run: an append joins it and waits, any
    // other call returns at once.
    if (c->currentOwner == owner && !force) {
      std::shared_ptr<Batch> b = c->activeBatch;
      if (append && b && alive()) {
        // The batch skips the keys it has seen itself (a list of them all for every appended
        // page would cost the whole list each time).
        auto targets = filterLatencyTargets(nodes, c->state.value(), now, false);
        // With no new key there is nothing to wait for, and the call returns.
        if (b->enqueue(orderByPriority(std::move(targets), priorityKeys)) > 0) {
          if (c->alive && b->generation == c->generation) {
            NodeLatencyUiState next = c->state.value();
            next.progressTotal = b->total;
            c->state.set(std::move(next));
          }
          ensureWorkers(c, b);
          async::Task<void> finished = b->finished;
          b.reset();  // the batch must not hold its own waiter
          co_await finished;
        }
      }
      co_return;
    }
    // A forced call or another owner ends the running batch; passing none for a different owner
    // makes the stop apply regardless of who started it.
    if (auto g =
            c->stop(c->currentOwner == owner ? std::optional<LatencyOwner>(owner) : std::nullopt)) {
      c->clearProbing(*g);
    }
  }
  if (!alive()) co_return;
  auto targets = filterLatencyTargets(nodes, c->state.value(), now, force);
  // Every node is fresh or the list is empty: no run starts and the state is not touched.
  if (targets.empty()) co_return;
  targets = orderByPriority(std::move(targets), priorityKeys);

  c->stopped = false;
  c->currentOwner = owner;
  const std::uint64_t g = ++c->generation;
  auto b = std::make_shared<Batch>();
  b->generation = g;
  b->startedAt = now;
  // `alive` above refers to this parameter, so it must not be called after the move.
  b->isAlive = std::move(isAlive);
  b->enqueue(targets);
  c->activeBatch = b;
  NodeLatencyUiState next = c->state.value();
  next.probing = true;
  next.progressIndex = 0;
  next.progressTotal = b->total;
  // Published before the workers start, so that this reset of the progress cannot overwrite their
  // first results.
  c->state.set(std::move(next));
  ensureWorkers(c, b);
  async::Task<void> finished = b->finished;
  // Only the workers and the controller keep the batch: were this frame to keep it too, an
  // abandoned batch and this waiting frame would keep each other alive.
  b.reset();
  co_await finished;
}

}  // namespace

NodeLatencyController::NodeLatencyController(LatencyProber& prober, async::Executor& executor)
    : core_(std::make_shared<Core>()) {
  // Both are kept as plain pointers and must outlive the coroutines that still use the core.
  core_->prober = &prober;
  core_->executor = &executor;
}

NodeLatencyController::~NodeLatencyController() { dispose(); }

void NodeLatencyController::dispose() {
  core_->alive = false;
  core_->stopped = true;
  ++core_->generation;
  // Callers waiting for the running batch are let go now: the batch would otherwise keep them,
  // and they the controller, for as long as a probe stays unanswered.
  if (auto b = std::move(core_->activeBatch)) b->complete();
}

const NodeLatencyUiState& NodeLatencyController::state() const { return core_->state.value(); }
async::StateCell<NodeLatencyUiState>& NodeLatencyController::stateCell() { return core_->state; }
std::uint64_t NodeLatencyController::generation() const { return core_->generation; }

async::Task<void> NodeLatencyController::probeListedNodes(std::vector<NodeSummary> nodes,
                                                          bool append, bool force,
                                                          LatencyOwner owner,
                                                          std::vector<std::string> priorityKeys,
                                                          std::function<bool()> isAlive) {
  return probeFlow(core_, std::move(nodes), append, force, owner, std::move(priorityKeys),
                   std::move(isAlive));
}

void NodeLatencyController::cancel(std::optional<LatencyOwner> owner) {
  if (auto g = core_->stop(owner)) core_->clearProbing(*g);
}

void NodeLatencyController::cancelAfterFrame(LatencyOwner owner) {
  // The workers are stopped now, but the visible change waits for a posted call. If the stop gave
  // 7 and a new run has made it 8 by then, the clearing for 7 does nothing.
  auto g = core_->stop(owner);
  if (!g) return;
  std::weak_ptr<Core> weak = core_;
  const std::uint64_t gen = *g;
  core_->executor->post([weak, gen]() {
    if (auto c = weak.lock()) c->clearProbing(gen);
  });
}

std::vector<NodeLatencyTarget> filterLatencyTargets(const std::vector<NodeSummary>& nodes,
                                                    const NodeLatencyUiState& state,
                                                    async::Executor::TimePoint now, bool force) {
  std::vector<NodeLatencyTarget> out;
  std::set<std::string> seen;
  for (const auto& row : nodes) {
    std::string key = trimmed(row.key);
    // Keys are compared after trimming, so " a" and "a" are one node and the first row supplies
    // its URL.
    if (key.empty() || !seen.insert(key).second) continue;
    if (!force) {
      const LatencySample* s = state.sampleFor(key);
      // Timed-out and failed samples count as fresh too. A sample aged exactly `kFreshFor` is
      // probed again.
      if (s != nullptr && now - s->measuredAt < NodeLatencyController::kFreshFor) continue;
    }
    out.push_back(NodeLatencyTarget{std::move(key), row.nodeUrl});
  }
  return out;
}

std::vector<NodeLatencyTarget> orderByPriority(std::vector<NodeLatencyTarget> targets,
                                               const std::vector<std::string>& priorityKeys) {
  std::set<std::string> prio;
  for (const auto& k : priorityKeys) {
    std::string t = trimmed(k);
    if (!t.empty()) prio.insert(std::move(t));
  }
  if (prio.empty()) return targets;
  std::vector<NodeLatencyTarget> first;
  std::vector<NodeLatencyTarget> rest;
  // Both groups keep their list order: targets a, b, c, d with priorities c, b become b, c, a, d.
  for (auto& t : targets) (prio.count(t.key) ? first : rest).push_back(std::move(t));
  for (auto& t : rest) first.push_back(std::move(t));
  return first;
}

LatencyLabel latencyLabel(const LatencySample* sample) {
  LatencyLabel label;
  if (sample == nullptr) return label;
  // A number is shown only when neither failure flag is set. Negative values become 0, and a value
  // equal to the cap is not marked as capped.
  if (sample->ms && !sample->timedOut && !sample->failed) {
    label.kind = LatencyLabel::Kind::ms;
    label.ms = std::max<std::int64_t>(*sample->ms, 0);
    if (label.ms > kLatencyDisplayCapMs) {
      label.ms = kLatencyDisplayCapMs;
      label.capped = true;
    }
    return label;
  }
  // A sample with both flags reads as a timeout.
  if (sample->timedOut) {
    label.kind = LatencyLabel::Kind::timeout;
  } else if (sample->failed) {
    label.kind = LatencyLabel::Kind::failed;
  }
  return label;
}

}  // namespace korvix::screens
