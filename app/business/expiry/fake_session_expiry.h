// Test doubles of what the session expiry needs from the shell: the UI (toasts, frames, the
// overlay and the two dialogs) and the connection controller. The connection double drives the
// engine channel's "stop" through KorvixEngine, so tests can run it over FakeEngineChannel, and
// its disconnect joins a connect in flight, as the real controller may.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/combinators.h"
#include "app/async/task.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/engine/korvix_engine.h"
#include "app/business/expiry/session_expiry_ui.h"
#include "app/business/models/connection_phase.h"

namespace korvix::business::testing {

class FakeSessionExpiryUi final : public SessionExpiryUi {
 public:
  int toastDismissals = 0;
  bool overlay = true;
  bool chinese = false;
  int signInDialogs = 0;
  std::vector<std::shared_ptr<ExpiredDialogModel>> dialogs;
  std::deque<std::function<void()>> frameCallbacks;

  void dismissAllToasts() override { ++toastDismissals; }
  void afterNextFrame(std::function<void()> fn) override {
    frameCallbacks.push_back(std::move(fn));
  }
  bool overlayMounted() const override { return overlay; }
  async::Task<bool> showExpiredDialog(std::shared_ptr<ExpiredDialogModel> model) override {
    dialogs.push_back(model);
    return model->closed();
  }
  async::Task<void> showSignInDialog() override {
    ++signInDialogs;
    return async::Task<void>::completed();
  }
  bool chineseTexts() const override { return chinese; }

  // Draws one frame: runs the callbacks registered before it.
  void frame() {
    std::deque<std::function<void()>> now = std::move(frameCallbacks);
    frameCallbacks.clear();
    for (auto& fn : now) fn();
  }
};

class FakeSessionConnection final : public SessionConnectionControl {
 public:
  enum class StopOutcome { stopped, stopFailed, throws };

  FakeSessionConnection(business::KorvixEngine engine, KorvixHttpClient& client)
      : engine_(std::move(engine)), client_(client) {}

  Phase phaseValue = Phase::idle;
  std::string error;
  StopOutcome outcome = StopOutcome::stopped;
  int disconnects = 0;

  Phase phase() const override { return phaseValue; }
  std::string errorCode() const override { return error; }

  // A connect that opens the node's business session with the service first.
  async::Task<void> connect(std::string nodeKey) {
    phaseValue = Phase::connecting;
    pendingConnect_ = runConnect(this, std::move(nodeKey));
    return *pendingConnect_;
  }

  async::Task<void> disconnect() override {
    ++disconnects;
    return runDisconnect(this);
  }

 private:
  static async::Task<void> runConnect(FakeSessionConnection* self, std::string nodeKey) {
    json::Record body = json::Record::object();
    body["key"] = nodeKey;
    RequestOptions options;
    options.body = std::move(body);
    std::exception_ptr failure;
    try {
      async::Task<std::optional<JsonValue>> sent =
          self->client_.postData("node/connect", std::move(options));
      co_await sent;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self->phaseValue = Phase::failed;
      std::rethrow_exception(failure);
    }
    self->phaseValue = Phase::connected;
  }

  static async::Task<void> runDisconnect(FakeSessionConnection* self) {
    // The stop waits for a connect in flight to settle before it sends anything.
    if (self->pendingConnect_) {
      async::Task<void> joined = async::settled(*self->pendingConnect_);
      co_await joined;
    }
    self->phaseValue = Phase::disconnecting;
    std::exception_ptr failure;
    try {
      async::Task<void> stop = self->engine_.stop("stop-test");
      co_await stop;
    } catch (...) {
      failure = std::current_exception();
    }
    self->phaseValue = Phase::idle;
    if (failure || self->outcome != StopOutcome::stopped) {
      self->error = connection_error::kStopFailed;
    } else {
      self->error = "";
    }
    if (self->outcome == StopOutcome::throws) throw std::runtime_error("stop");
  }

  business::KorvixEngine engine_;
  KorvixHttpClient& client_;
  std::optional<async::Task<void>> pendingConnect_;
};

}  // namespace korvix::business::testing
