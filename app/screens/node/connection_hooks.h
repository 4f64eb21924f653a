// What the node and routing screens need of the shell's connection controller. A change of node,
// routing mode or rules while a connection runs or is being made is applied by reconnecting the
// active node; the shell binds these callbacks to its connection controller.
#pragma once

#include <functional>
#include <string>

#include "app/async/task.h"

namespace korvix::screens {

enum class ConnectionActivity { idle, connecting, connected, switching };

struct ConnectionHooks {
  std::function<ConnectionActivity()> activity;
  // The key of the node the running (or starting) connection uses; empty when none.
  std::function<std::string()> activeNodeKey;
  // Restarts the engine on that node with the current mode and rules.
  std::function<async::Task<void>(std::string)> reconnect;
  // The desktop network reset, confirmation dialog included.
  std::function<async::Task<void>()> recoverNetwork;
};

// Whether a change of routing should restart the connection now: connected, switching nodes, or
// still connecting (a connect in progress would otherwise come up with the old choice).
inline bool connectionRunning(const ConnectionHooks& hooks) {
  if (!hooks.activity) return false;
  ConnectionActivity a = hooks.activity();
  return a == ConnectionActivity::connected || a == ConnectionActivity::switching ||
         a == ConnectionActivity::connecting;
}

// Reconnects the active node when a connection runs; otherwise the next connect applies the
// change.
inline async::Task<void> reconnectActiveIfRunning(const ConnectionHooks& hooks) {
  if (!connectionRunning(hooks) || !hooks.activeNodeKey || !hooks.reconnect) {
    return async::Task<void>::completed();
  }
  std::string key = hooks.activeNodeKey();
  if (key.empty()) return async::Task<void>::completed();
  return hooks.reconnect(std::move(key));
}

}  // namespace korvix::screens
