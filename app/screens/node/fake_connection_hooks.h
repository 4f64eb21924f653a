// The connection as the node and routing screen tests (and benchmarks) set it: what is unset
// answers idle, no node, and a reconnect or network reset that is done at once.
#pragma once

#include <functional>
#include <string>

#include "app/async/task.h"
#include "app/screens/node/connection_hooks.h"

namespace korvix::screens::testing {

class FakeConnectionHooks final : public ConnectionHooks {
 public:
  std::function<ConnectionActivity()> onActivity;
  std::function<std::string()> onActiveNodeKey;
  std::function<std::string()> onSelectedNodeKey;
  std::function<async::Task<void>(std::string)> onReconnect;
  std::function<async::Task<void>()> onRecoverNetwork;

  ConnectionActivity activity() override {
    return onActivity ? onActivity() : ConnectionActivity::idle;
  }
  std::string activeNodeKey() override { return onActiveNodeKey ? onActiveNodeKey() : ""; }
  std::string selectedNodeKey() override { return onSelectedNodeKey ? onSelectedNodeKey() : ""; }
  async::Task<void> reconnect(std::string nodeKey) override {
    return onReconnect ? onReconnect(std::move(nodeKey)) : async::Task<void>::completed();
  }
  async::Task<void> recoverNetwork() override {
    return onRecoverNetwork ? onRecoverNetwork() : async::Task<void>::completed();
  }
};

}  // namespace korvix::screens::testing
