/*
 * Supplies a subscription that only keeps its listener alive until it ends, and the constructor's
 * check that a platform was given.
 */
#include "app/business/engine/korvix_engine.h"

#include "app/async/errors.h"

namespace korvix::business {

async::Subscription EngineEventStream::listen(Listener listener) const {
  // Held for the subscription's lifetime and never called.
  auto kept = std::make_shared<Listener>(std::move(listener));
  return async::Subscription([kept]() mutable { kept.reset(); });
}

KorvixEngine::KorvixEngine(std::shared_ptr<KorvixEnginePlatform> platform)
    : platform_(std::move(platform)) {
  // Checked once here because the forwarding methods dereference platform_ unchecked.
  if (!platform_) throw async::StateError("KorvixEngine needs an engine platform");
}

}  // namespace korvix::business
