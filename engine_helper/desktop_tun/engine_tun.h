// The owned adapter as the engine sees it.
#pragma once

#include "engine_helper/desktop_tun/desktop_tun.h"
#include "engine_helper/engine/collaborators.h"

namespace korvix::desktop_tun {

// Keeps one Network for its lifetime and hands it to each Open, so a test or caller can supply its
// own. Parsing uses the config text alone, and an opened tunnel belongs to whoever receives the
// unique_ptr.
class EngineTun final : public engine::TunProvider {
 public:
  EngineTun() : network_(SystemNetwork()) {}
  explicit EngineTun(Network network) : network_(network) {}

  Result<engine::TunSettings> ParseSettings(std::string_view config) override {
    return desktop_tun::ParseSettings(config);
  }

  Result<std::unique_ptr<engine::OwnedTun>> Open(const engine::TunSettings& s) override {
    return desktop_tun::Open(s, network_);
  }

 private:
  Network network_;
};

}  // namespace korvix::desktop_tun
