// What the node and routing screens need of the shell's connection controller. A change of node,
// routing mode or rules while a connection runs or is being made is applied by reconnecting the
// active node; the shell binds these callbacks to its connection controller.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/async/task.h"

namespace korvix::screens {

enum class ConnectionActivity { idle, connecting, connected, switching };

struct ConnectionHooks {
  std::function<ConnectionActivity()> activity;
  // The key of the node the running (or starting) connection uses; empty when none.
  std::function<std::string()> activeNodeKey;
  // Without an active node, the key of the node a routing change restarts instead; unset or
  // empty when none. The routing rules page names the session's selected node here (a
  // connection found running at start without a stored node has no active node); the picker
  // names none.
  std::function<std::string()> selectedNodeKey;
  // Restarts the engine on that node with the current mode and rules.
  std::function<async::Task<void>(std::string)> reconnect;
  // The desktop network reset, confirmation dialog included.
  std::function<async::Task<void>()> recoverNetwork;
};

// Whether a change of node or routing should restart the connection now: connected, switching
// nodes, or still connecting (a connect in progress would otherwise come up with the old choice).
inline bool connectionRunning(ConnectionActivity a) {
  return a == ConnectionActivity::connected || a == ConnectionActivity::switching ||
         a == ConnectionActivity::connecting;
}

inline bool connectionRunning(const ConnectionHooks& hooks) {
  return hooks.activity && connectionRunning(hooks.activity());
}

// Reconnects the active node (without one, the node `selectedNodeKey` names) when a connection
// runs; otherwise the next connect applies the change.
inline async::Task<void> reconnectActiveIfRunning(const ConnectionHooks& hooks) {
  if (!connectionRunning(hooks) || !hooks.reconnect) return async::Task<void>::completed();
  std::string key = hooks.activeNodeKey ? hooks.activeNodeKey() : std::string();
  if (key.empty() && hooks.selectedNodeKey) key = hooks.selectedNodeKey();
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
