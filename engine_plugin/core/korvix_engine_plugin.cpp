#include "engine_plugin/core/korvix_engine_plugin.h"

#include <system_error>
#include <thread>

#include "engine_plugin/core/plugin_events.h"

namespace korvix_engine {

using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;
using korvix::toolkit::MethodCall;
using korvix::toolkit::MethodResult;

std::string DiagnosticRequestId(const EncodableValue& arguments) {
  const auto* map = arguments.GetIf<EncodableMap>();
  if (!map) return {};
  auto it = map->find(EncodableValue("diagnosticRequestId"));
  if (it == map->end()) return {};
  const auto* text = it->second.GetIf<std::string>();
  if (!text || text->empty() || text->size() > 64) return {};
  for (char c : *text) {
    if (!((c >= '0' && c <= '9') || c == '_')) return {};
  }
  return *text;
}

bool StartCallThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void KorvixEnginePlugin::RegisterWithRegistrar(korvix::toolkit::PluginRegistrar* registrar,
                                               MethodDispatcher dispatcher) {
  korvix::toolkit::MethodChannel channel(registrar->messenger(), kEngineChannelName);
  auto plugin = std::make_unique<KorvixEnginePlugin>(registrar, std::move(dispatcher));
  KorvixEnginePlugin* self = plugin.get();
  channel.SetMethodCallHandler(
      [self](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        self->HandleMethodCall(call, std::move(result));
      });
  registrar->AddPlugin(std::move(plugin));
}

KorvixEnginePlugin::KorvixEnginePlugin(korvix::toolkit::PluginRegistrar* registrar,
                                       MethodDispatcher dispatcher)
    : state_(std::make_shared<WorkerState>()),
      registrar_(registrar),
      messages_(registrar->window_messages()),
      replies_(
          std::make_shared<korvix::toolkit::WindowTaskQueue>(messages_, kPostedResultMessage)) {
  state_->dispatcher = std::move(dispatcher);
  delegate_id_ = registrar_->RegisterTopLevelWindowProcDelegate(
      [replies = replies_](korvix::toolkit::WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) {
        return HandlePostedResultMessage(*replies, w, m, wp, lp);
      });
  try {
    std::thread(&KorvixEnginePlugin::WorkerLoop, state_).detach();
    worker_started_ = true;
  } catch (const std::system_error&) {
    // Calls are then answered at once with an error instead of waiting forever.
  }
}

KorvixEnginePlugin::~KorvixEnginePlugin() {
  std::deque<WorkerTask> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_one();
  dropped.clear();  // their calls are never answered
  registrar_->UnregisterTopLevelWindowProcDelegate(delegate_id_);
  // The handler holds this object's address; the messenger must not call it any more.
  registrar_->messenger()->SetMessageHandler(kEngineChannelName, nullptr);
  // Replies still queued or produced later have nobody left to deliver them.
  replies_->Close();
}

void KorvixEnginePlugin::HandleMethodCall(const MethodCall& call,
                                          std::unique_ptr<MethodResult> result) {
  std::shared_ptr<MethodResult> shared(std::move(result));
  auto copy = std::make_shared<const MethodCall>(call);
  korvix::toolkit::WindowHandle root = messages_->RootOf(registrar_->view_window());
  std::string request_id = DiagnosticRequestId(copy->arguments);

  const std::string& m = copy->method;
  if (m == "directNetworkHttp" || m == "recoverNetwork" || m == "stop") {
    ReportPluginEvent("channel_call method=" + m, request_id);
  } else {
    ReportPluginEvent("channel_call method=other", request_id);
  }

  if (!worker_started_) {
    shared->Error("internal", "worker thread unavailable");
    return;
  }
  auto posting = std::make_shared<PostingResult>(shared, root, request_id, replies_);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->queue.push_back(WorkerTask{std::move(copy), std::move(posting), request_id});
  }
  state_->wake.notify_one();
}

void KorvixEnginePlugin::WorkerLoop(std::shared_ptr<WorkerState> state) {
  for (;;) {
    WorkerTask task;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stop || !state->queue.empty(); });
      if (state->stop) return;
      task = std::move(state->queue.front());
      state->queue.pop_front();
    }
    ReportPluginEvent("channel_worker_begin", task.request_id);
    std::shared_ptr<PostingResult> result = std::move(task.result);
    // A failing body must neither end the process nor leave the app's call unanswered; when the
    // body did answer, the extra answer is ignored.
    try {
      state->dispatcher(*task.call, result);
    } catch (const std::exception& e) {
      result->Error("internal", e.what());
    } catch (...) {
      result->Error("internal", "unexpected failure");
    }
  }
}

std::optional<int64_t> KorvixEnginePlugin::HandlePostedResultMessage(
    korvix::toolkit::WindowTaskQueue& queue, korvix::toolkit::WindowHandle window, uint32_t message,
    uint64_t /*wparam*/, int64_t /*lparam*/) {
  if (message != kPostedResultMessage) return std::nullopt;
  // The message carries nothing: the replies wait in our own queue for this window.
  queue.Drain(window);
  return 0;
}

}  // namespace korvix_engine
