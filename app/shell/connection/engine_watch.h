// EngineWatch: notices, while a connection is up, that the engine no longer carries it.
//
// The helper runs in another process and the app learns of a start only from its reply; a
// helper that is killed, or that retires itself when its lifeline is cut, takes the adapter and
// its routes with it and leaves the traffic on the physical network. While the record says
// connected (and no node switch runs), the watch asks the engine's "status" every period: an
// answer other than an active state ("Running", "Starting", "Preparing") means the engine is
// gone at once; a failed status call counts as a miss, and a second miss in a row means the
// same (one busy helper or a slow exchange is not taken for a dead one). Then it calls `onLost`
// once for that connection. Loop thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/executor.h"
#include "app/async/task.h"
#include "app/shell/connection/connection_state.h"

namespace korvix::shell {

struct EngineWatchDeps {
  async::Executor& executor;
  // The engine's state text, as "status" answers it.
  std::function<async::Task<std::string>()> status;
  // The engine no longer runs the connection `opId` (empty for a connection the app found
  // running at start); `why` is one short token.
  std::function<void(const std::string& opId, const std::string& why)> onLost;
  std::chrono::milliseconds period{2000};
};

class EngineWatch : public std::enable_shared_from_this<EngineWatch> {
 public:
  // Failed status calls in a row that count as a lost engine.
  static constexpr int kMissesForLoss = 2;

  static std::shared_ptr<EngineWatch> create(EngineWatchDeps deps);
  ~EngineWatch();

  // Follows the connection record: watches its connection while it is connected and not
  // switching, and nothing otherwise.
  void sync(const ShellConnectionState& record);
  void dispose();

 private:
  explicit EngineWatch(EngineWatchDeps deps) : deps_(std::move(deps)) {}
  void stop();
  void schedule();
  static async::Task<void> tick(std::shared_ptr<EngineWatch> self, std::string opId);
  void lost(const std::string& opId, const std::string& why);

  EngineWatchDeps deps_;
  std::optional<std::string> opId_;  // the watched connection (its op id, may be empty)
  std::optional<async::TimerId> timer_;
  bool asking_ = false;
  int misses_ = 0;
  bool disposed_ = false;
};

// "Running", "Starting" or "Preparing": the engine carries (or brings up) a tunnel.
bool engineStateActive(const std::string& state);

}  // namespace korvix::shell
