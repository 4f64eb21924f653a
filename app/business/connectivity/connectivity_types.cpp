#include "app/business/connectivity/connectivity_types.h"

#include <optional>

#include "app/async/errors.h"
#include "app/business/device/device_identity.h"
#include "toolkit/method_channel.h"
#include "toolkit/method_result.h"

namespace korvix::business {

using async::Promise;
using toolkit::EncodableList;
using toolkit::EncodableValue;
using Kinds = std::vector<std::string>;

// The lookups sent and not yet answered; only the loop touches it.
struct ConnectivityTypes::Pending {
  uint64_t nextId = 1;
  std::map<uint64_t, Promise<Kinds>> calls;
};

namespace {

using PendingPtr = std::weak_ptr<ConnectivityTypes::Pending>;

std::exception_ptr missing() {
  return std::make_exception_ptr(async::MissingPluginException(
      std::string("No implementation found for method check on channel ") + kConnectivityChannel));
}

Kinds decode(const EncodableValue& reply) {
  const auto* list = reply.GetIf<EncodableList>();
  if (!list) throw async::TypeError("connectivity reply is not a list");
  Kinds kinds;
  for (const EncodableValue& v : *list) {
    const auto* text = v.GetIf<std::string>();
    if (!text) throw async::TypeError("connectivity reply holds a value that is not a text");
    kinds.push_back(*text);
  }
  return kinds;
}

// Runs on the loop: completes the lookup `id` unless its owner or the lookup is gone.
void settle(const PendingPtr& weak, uint64_t id, std::exception_ptr error, EncodableValue value) {
  auto pending = weak.lock();
  if (!pending) return;
  auto it = pending->calls.find(id);
  if (it == pending->calls.end()) return;
  Promise<Kinds> p = std::move(it->second);
  pending->calls.erase(it);
  if (error) {
    p.setError(std::move(error));
    return;
  }
  try {
    p.setValue(decode(value));
  } catch (...) {
    p.setError(std::current_exception());
  }
}

// Receives the one reply on whatever thread the messenger answers and hands it to the loop. It
// holds nothing of the loop's own objects, so it may outlive the loop safely.
class ReplyToLoop final : public toolkit::MethodResult {
 public:
  ReplyToLoop(std::shared_ptr<async::RemotePoster> poster, PendingPtr pending, uint64_t id)
      : poster_(std::move(poster)), pending_(std::move(pending)), id_(id) {}
  ~ReplyToLoop() override {
    if (!answered()) {
      deliver(std::make_exception_ptr(async::BrokenPromise(
                  std::string("no reply to check on channel ") + kConnectivityChannel)),
              {});
    }
  }

 protected:
  void SuccessInternal(const EncodableValue* value) override {
    deliver(nullptr, value ? *value : EncodableValue());
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const EncodableValue* details) override {
    std::optional<EncodableValue> d;
    if (details) d = *details;
    deliver(std::make_exception_ptr(async::PlatformException(code, message, std::move(d))), {});
  }
  void NotImplementedInternal() override { deliver(missing(), {}); }

 private:
  void deliver(std::exception_ptr error, EncodableValue value) {
    poster_->post([pending = pending_, id = id_, error = std::move(error),
                   value = std::move(value)]() mutable {
      settle(pending, id, std::move(error), std::move(value));
    });
  }

  std::shared_ptr<async::RemotePoster> poster_;
  PendingPtr pending_;
  uint64_t id_;
};

async::Task<std::string> headerOf(async::Task<Kinds> lookup) {
  try {
    Kinds kinds = co_await lookup;
    co_return app::resolveNetworkTypeHeader(kinds);
  } catch (...) {
    co_return "unknown";
  }
}

}  // namespace

ConnectivityTypes::ConnectivityTypes(toolkit::BinaryMessenger* messenger, async::Executor& executor)
    : messenger_(messenger), poster_(executor.remote()), pending_(std::make_shared<Pending>()) {}

ConnectivityTypes::~ConnectivityTypes() = default;

async::Task<Kinds> ConnectivityTypes::check() {
  if (!messenger_) return async::Task<Kinds>::fromError(missing());
  const uint64_t id = pending_->nextId++;
  Promise<Kinds> p;
  async::Task<Kinds> task = p.task();
  pending_->calls.emplace(id, std::move(p));
  try {
    toolkit::MethodChannel(messenger_, kConnectivityChannel)
        .InvokeMethod("check", EncodableValue(),
                      std::make_unique<ReplyToLoop>(poster_, pending_, id));
  } catch (...) {
    // The call never left; nothing will answer it.
    pending_->calls.erase(id);
    return async::Task<Kinds>::fromError(std::current_exception());
  }
  return task;
}

async::Task<std::string> ConnectivityTypes::networkType() { return headerOf(check()); }

}  // namespace korvix::business
