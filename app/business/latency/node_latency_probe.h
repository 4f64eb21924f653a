// The latency of a node: the time of one TCP connect to its share link's entry endpoint, with up
// to three attempts, measured outside the tunnel by a reachability callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/business/node_url/node_url.h"

namespace korvix::business {

struct NodeLatencyTarget {
  std::string key;
  std::optional<std::string> nodeUrl;  // the node URL envelope
};

// One probed node. At most one of `timedOut` and `failed` is true; both false means that `ms`
// holds a measurement.
struct LatencySample {
  std::string key;
  std::chrono::system_clock::time_point measuredAt;
  std::optional<int64_t> ms;
  bool timedOut = false;
  bool failed = false;
  std::optional<std::string> host;

  friend bool operator==(const LatencySample&, const LatencySample&) = default;
};

// Milliseconds of one connect to host:port, or a failure; async::TimeoutError means the connect
// ran out of time.
using EntryTcpProbe = std::function<async::Task<int64_t>(std::string host, int port)>;

class NodeLatencyProbe {
 public:
  static constexpr int kAttempts = 3;

  NodeLatencyProbe(NodeUrlDeobfuscator deobfuscator, EntryTcpProbe reachability);

  // The samples of the targets probed before `cancelled` said true, by node key (a later target
  // with the same key replaces the earlier one). Targets are probed one after the other; never
  // fails.
  async::Task<std::map<std::string, LatencySample>> probeMany(
      std::vector<NodeLatencyTarget> targets, std::function<bool()> cancelled);

 private:
  struct Shared {
    NodeUrlDeobfuscator deobfuscator;
    EntryTcpProbe reachability;
  };
  static async::Task<std::map<std::string, LatencySample>> worker(
      std::shared_ptr<const Shared> shared, std::vector<NodeLatencyTarget> targets,
      std::function<bool()> cancelled);
  static async::Task<LatencySample> probeNode(std::shared_ptr<const Shared> shared,
                                              NodeLatencyTarget target,
                                              std::chrono::system_clock::time_point start,
                                              std::function<bool()> cancelled);

  std::shared_ptr<const Shared> shared_;
};

// The latency to show for a measurement: the measurement itself, 0 for a negative one. `key`
// plays no part; it is kept so that every caller names the node it shows.
int64_t latencyDisplayMs(int64_t ms, const std::string& key = {});

}  // namespace korvix::business
