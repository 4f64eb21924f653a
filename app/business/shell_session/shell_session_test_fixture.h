// The session controller over the scripted service, in virtual time (shared with the tests of
// the session expiry).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/async/state_cell.h"
#include "app/business/account/account_test_fixture.h"
#include "app/business/shell_session/shell_session_controller.h"

namespace korvix::business::testing {

// Adds the controller to the account fixture. It is built before a test can store anything, so
// tests prepare preferences and tokens after construction and before bootstrapShell().
struct SessionFixture : AccountFixture {
  // Declared above session, so it is destroyed after the controller that was given it.
  async::StateCell<bool> isGr{false};
  std::unique_ptr<ShellSessionController> session;
  // Uses the controller's preferences and environment; with another environment it would look
  // under other keys.
  LastNodeStore lastNodes{*prefs, writes, KorvixApiEnv::prod};

  SessionFixture() {
    session = std::make_unique<ShellSessionController>(ShellSessionController::Dependencies{
        *account, store, *prefs, writes, isGr, KorvixApiEnv::prod});
  }

  const ShellSessionState& state() const { return session->current(); }
  std::optional<std::string> lastNodeKey() const {
    auto n = lastNodes.read();
    return n ? std::optional<std::string>(n->key) : std::nullopt;
  }
  static NodeSummary node(std::string key) {
    NodeSummary n;
    n.key = std::move(key);
    n.title = "Node " + n.key;
    return n;
  }
  void storeLastNode(const std::string& key) { run(lastNodes.write(node(key))); }
};

}  // namespace korvix::business::testing
