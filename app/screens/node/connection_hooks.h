// What the node and routing screens need of the shell's connection controller. A change of node,
// routing mode or rules while a connection runs or is being made is applied by reconnecting the
// active node; the app's root implements it over its connection controller.
#pragma once

#include <optional>
#include <string>

#include "app/async/task.h"

namespace korvix::screens {

enum class ConnectionActivity { idle, connecting, connected, switching };

class ConnectionHooks {
 public:
  virtual ConnectionActivity activity() = 0;
  // The key of the node the running (or starting) connection uses; empty when none.
  virtual std::string activeNodeKey() = 0;
  // Without an active node, the key of the node a routing change restarts instead; empty when
  // none. The routing rules page names the session's selected node here (a connection found
  // running at start without a stored node has no active node); the picker names none.
  virtual std::string selectedNodeKey() { return {}; }
  // Restarts the engine on that node with the current mode and rules.
  virtual async::Task<void> reconnect(std::string nodeKey) = 0;
  // The desktop network reset, confirmation dialog included.
  virtual async::Task<void> recoverNetwork() = 0;

 protected:
  ~ConnectionHooks() = default;
};

// Whether a change of node or routing should restart the connection now: connected, switching
// nodes, or still connecting (a connect in progress would otherwise come up with the old choice).
inline bool connectionRunning(ConnectionActivity a) {
  return a == ConnectionActivity::connected || a == ConnectionActivity::switching ||
         a == ConnectionActivity::connecting;
}

inline bool connectionRunning(ConnectionHooks& hooks) {
  return connectionRunning(hooks.activity());
}

// Reconnects the active node (without one, the node `selectedNodeKey` names) when a connection
// runs; otherwise the next connect applies the change.
inline async::Task<void> reconnectActiveIfRunning(ConnectionHooks& hooks) {
  if (!connectionRunning(hooks)) return async::Task<void>::completed();
  std::string key = hooks.activeNodeKey();
  if (key.empty()) key = hooks.selectedNodeKey();
  if (key.empty()) return async::Task<void>::completed();
  return hooks.reconnect(std::move(key));
}

// The node a pick in the node picker restarts the connection on: the picked node, when a
// connection runs or is being made and the picked node is not the one it uses (without an active
// node: not the one selected before). None otherwise: the next connect uses it.
inline std::optional<std::string> nodeToReconnectForPick(ConnectionActivity activity,
                                                         const std::string& activeKey,
                                                         const std::string& pickedKey,
                                                         const std::string& selectedBeforeKey) {
  if (pickedKey.empty() || !connectionRunning(activity)) return std::nullopt;
  const std::string& current = activeKey.empty() ? selectedBeforeKey : activeKey;
  if (current == pickedKey) return std::nullopt;
  return pickedKey;
}

}  // namespace korvix::screens
