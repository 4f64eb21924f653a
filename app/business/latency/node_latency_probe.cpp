/*
 * Probes nodes one at a time and collects their samples by key. Each target's envelope is trimmed,
 * turned into a share link and parsed to a host and port, which the reachability callback connects
 * to until an attempt succeeds or the attempts run out. An unusable envelope and a failed awaited
 * connect both become samples. Cancellation is polled between targets and between attempts, so a
 * connect that is already running is not interrupted.
 */
#include "app/business/latency/node_latency_probe.h"

#include "app/async/combinators.h"
#include "app/async/errors.h"

namespace korvix::business {

using async::Task;

namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

LatencySample failedSample(const std::string& key, std::chrono::system_clock::time_point start,
                           std::optional<std::string> host) {
  LatencySample s;
  s.key = key;
  s.measuredAt = start;
  s.failed = true;
  s.host = std::move(host);
  return s;
}

}  // namespace

NodeLatencyProbe::NodeLatencyProbe(NodeUrlDeobfuscator deobfuscator, EntryTcpProbe reachability)
    : shared_(std::make_shared<const Shared>(
          Shared{std::move(deobfuscator), std::move(reachability)})) {}

Task<std::map<std::string, LatencySample>> NodeLatencyProbe::probeMany(
    std::vector<NodeLatencyTarget> targets, std::function<bool()> cancelled) {
  if (targets.empty()) {
    return Task<std::map<std::string, LatencySample>>::fromValue({});
  }
  // The coroutine is static and owns its arguments, with the shared state held by shared_ptr, so a
  // started run stays valid after this NodeLatencyProbe is destroyed.
  return worker(shared_, std::move(targets), std::move(cancelled));
}

Task<std::map<std::string, LatencySample>> NodeLatencyProbe::worker(
    std::shared_ptr<const Shared> shared, std::vector<NodeLatencyTarget> targets,
    std::function<bool()> cancelled) {
  std::map<std::string, LatencySample> results;
  for (auto& target : targets) {
    if (cancelled && cancelled()) break;
    // Read once per target, so measuredAt is the start of the first attempt even when a later one
    // succeeds.
    const auto start = async::Executor::require().wallNow();
    Task<LatencySample> probe = probeNode(shared, target, start, cancelled);
    LatencySample sample = co_await probe;
    results.insert_or_assign(target.key, std::move(sample));
  }
  co_return results;
}

Task<LatencySample> NodeLatencyProbe::probeNode(std::shared_ptr<const Shared> shared,
                                                NodeLatencyTarget target,
                                                std::chrono::system_clock::time_point start,
                                                std::function<bool()> cancelled) {
  const std::string envelope = trim(target.nodeUrl.value_or(""));
  if (envelope.empty()) co_return failedSample(target.key, start, std::nullopt);
  std::optional<ShareEndpoint> endpoint;
  // A throw while decoding and a link that does not parse end alike: a failed sample without a
  // host.
  try {
    endpoint = ShareEndpoint::tryParse(shared->deobfuscator.deobfuscate(envelope));
  } catch (...) {
    endpoint.reset();
  }
  if (!endpoint) co_return failedSample(target.key, start, std::nullopt);

  LatencySample last = failedSample(target.key, start, endpoint->host);
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // The first attempt skips this check, so a target that was begun gets at least one connect.
    if (attempt > 1 && cancelled && cancelled()) break;
    Task<int64_t> connect = shared->reachability(endpoint->host, endpoint->port);
    // outcomeOf keeps the error as a value; awaiting the task directly would leave the loop on the
    // first failed connect.
    const async::Outcome<int64_t> ms = co_await async::outcomeOf(std::move(connect));
    const bool timedOut = ms.failedWith<async::TimeoutError>();
    if (ms) {
      LatencySample s;
      s.key = target.key;
      s.measuredAt = start;
      s.ms = ms.value();
      s.host = endpoint->host;
      co_return s;
    }
    last = failedSample(target.key, start, endpoint->host);
    if (timedOut) {
      last.failed = false;
      last.timedOut = true;
    }
  }
  co_return last;
}

int64_t latencyDisplayMs(int64_t ms, const std::string& /*key*/) { return ms < 0 ? 0 : ms; }

}  // namespace korvix::business
