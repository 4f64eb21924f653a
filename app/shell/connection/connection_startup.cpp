#include "app/shell/connection/connection_controller.h"

#include <chrono>

#include "app/async/combinators.h"
#include "app/async/errors.h"
#include "app/business/errors/errors.h"
#include "app/business/node_url/node_url.h"
#include "app/shell/debug/diag_filters.h"
#include "app/shell/gen/translations.h"
#include "app/shell/connection/connection_internal.h"
#include "support/engine_wire/engine_wire.h"

namespace korvix::shell {

using namespace connection_internal;

// ---- an engine found running at start ----

// A host that died while connected (with no lifeline to end the helper) leaves the tunnel up;
// the restarted app must not say "Click To Connect" over it. Asked once at start while the
// record is still clean: a "Running" engine makes the record connected on the stored node,
// without an op id (a disconnect then stops it as "ui-stop"). Anything else changes nothing:
// an engine left "Failed" or "Starting" is reaped by the next connect as before.
Task<void> ShellConnectionController::learnEngineAtStart(std::optional<std::string> nodeKey) {
  Self self = shared_from_this();
  if (!self->isCleanIdle()) co_return;
  const uint64_t a = self->operationGeneration_;
  Task<std::string> asked = self->deps_.orchestrator.status();
  const async::Outcome<std::string> state = co_await async::outcomeOf(std::move(asked));
  if (!state) {
    // Nothing known of the engine: the record stays clean idle.
    self->ignored("startStatus", state.error(), std::nullopt);
    co_return;
  }
  if (!self->current(a) || !self->isCleanIdle() ||
      engine_wire::engineStateOf(state.value()) != EngineState::running) {
    co_return;
  }
  self->debug("engine running at start");
  ShellConnectionState s;
  s.phase = Phase::connected;
  if (nodeKey && !nodeKey->empty()) s.activeNodeKey = std::move(nodeKey);
  self->set(std::move(s));
}

}  // namespace korvix::shell
