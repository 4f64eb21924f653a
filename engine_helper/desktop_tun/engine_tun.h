// The owned adapter as the engine sees it.
#pragma once

#include "engine_helper/desktop_tun/desktop_tun.h"
#include "engine_helper/engine/collaborators.h"

namespace korvix::desktop_tun {

class EngineTun final : public engine::TunProvider {
 public:
  EngineTun() : network_(SystemNetwork()) {}
  explicit EngineTun(Network network) : network_(network) {}

  Result<engine::TunSettings> ParseSettings(std::string_view config) override {
    auto s = desktop_tun::ParseSettings(config);
    if (!s.ok()) return s.error();
    return engine::TunSettings{s->name, s->desc, s->mtu, s->gateway, s->routes};
  }

  Result<std::unique_ptr<engine::OwnedTun>> Open(const engine::TunSettings& s) override {
    auto owned = openOwned(network_, s.name, s.desc, s.mtu, s.gateway, s.routes);
    if (!owned.ok()) return owned.error();
    return std::unique_ptr<engine::OwnedTun>(new Adapted(std::move(owned.value())));
  }

 private:
  class Adapted final : public engine::OwnedTun {
   public:
    explicit Adapted(std::unique_ptr<Owned> owned) : owned_(std::move(owned)) {}
    std::string Name() const override { return owned_->Name(); }
    std::string FDDecimal() const override { return owned_->FDDecimal(); }
    Error Close() override { return owned_->Close(); }

   private:
    std::unique_ptr<Owned> owned_;
  };
  Network network_;
};

}  // namespace korvix::desktop_tun
