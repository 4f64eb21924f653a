// The runner as the engine's CoreRunner collaborator.
#pragma once

#include "engine_helper/engine/collaborators.h"
#include "engine_helper/xray/runner.h"

namespace korvix::xray {

// Passes the engine's calls straight to one Runner and keeps no state of its own, so locking,
// readiness checks and error texts are the runner's. Built without an argument it uses Default(),
// and then shares its core instance with the free functions RunXray, StopXray and GetXrayState.
class EngineCoreRunner final : public engine::CoreRunner {
 public:
  explicit EngineCoreRunner(Runner& runner = Default()) : runner_(runner) {}
  Error Run(std::string_view config) override { return runner_.RunXray(config); }
  Error Stop() override { return runner_.StopXray(); }
  Error Test(std::string_view config) override { return runner_.TestXray(config); }
  bool Running() override { return runner_.GetXrayState(); }
  void SetKeepAdapter(bool on) override { runner_.SetKeepAdapter(on); }
  void SetAssetLocation(const std::string& dir) override { runner_.SetAssetLocation(dir); }
  void SetTunDescriptor(const std::string& fd_decimal) override {
    runner_.SetTunDescriptor(fd_decimal);
  }
  void SetExitHandler(std::function<void(Error reason)> handler) override {
    runner_.SetExitHandler(std::move(handler));
  }

 private:
  // Borrowed: the runner must outlive the adapter.
  Runner& runner_;
};

}  // namespace korvix::xray
