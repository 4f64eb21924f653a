#include "engine_plugin/core/korvix_engine_plugin.h"

#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "engine_plugin/core/plugin_events.h"
#include "support/engine_wire/engine_wire.h"

namespace korvix_engine {

using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;
using korvix::toolkit::MethodCall;
using korvix::toolkit::MethodResult;

std::string DiagnosticRequestId(const EncodableValue& arguments) {
  const auto* map = arguments.GetIf<EncodableMap>();
  if (!map) return {};
  auto it = map->find(EncodableValue(std::string(korvix::engine_wire::arg::kDiagnosticRequestId)));
  if (it == map->end()) return {};
  const auto* text = it->second.GetIf<std::string>();
  if (!text || text->empty() || text->size() > 64) return {};
  for (char c : *text) {
    if (!((c >= '0' && c <= '9') || c == '_')) return {};
  }
  return *text;
}

namespace {

// Every thread the plug-in starts, joinable until it has been joined. A thread whose body has
// returned moves itself to `ended`; the next start or a teardown joins it.
class PluginThreads {
 public:
  bool Start(std::function<void()> body) {
    std::vector<std::thread> ended;
    bool started = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended.swap(ended_);
      const uint64_t id = next_id_++;
      auto it = running_.emplace(id, std::thread()).first;
      try {
        // The new thread's last step waits for this lock, so it finds itself in `running_`.
        it->second = std::thread([this, id, body = std::move(body)] {
          body();
          Ended(id);
        });
        started = true;
      } catch (const std::system_error&) {
        running_.erase(it);
      }
    }
    JoinAll(ended);
    return started;
  }

  // Waits until every thread started so far has ended, or until `deadline`, and joins the
  // ones that ended; the number still running.
  size_t WaitForAll(std::chrono::steady_clock::time_point deadline) {
    std::vector<std::thread> ended;
    size_t left = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ended_changed_.wait_until(lock, deadline, [this] { return running_.empty(); });
      ended.swap(ended_);
      left = running_.size();
    }
    JoinAll(ended);
    return left;
  }

 private:
  void Ended(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = running_.find(id);
    if (it == running_.end()) return;
    ended_.push_back(std::move(it->second));
    running_.erase(it);
    ended_changed_.notify_all();
  }

  // Each of them has returned from its body; joining waits only for the thread's own exit.
  static void JoinAll(std::vector<std::thread>& threads) {
    for (std::thread& t : threads) t.join();
  }

  std::mutex mutex_;
  std::condition_variable ended_changed_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, std::thread> running_;
  std::vector<std::thread> ended_;
};

PluginThreads& ThePluginThreads() {
  // Never freed: a thread left running at exit still finds it.
  static PluginThreads* threads = new PluginThreads;
  return *threads;
}

}  // namespace

bool StartCallThread(std::function<void()> body) {
  return ThePluginThreads().Start(std::move(body));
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
  // Without a worker, calls are answered at once with an error instead of waiting forever.
  worker_started_ = StartCallThread([state = state_] { WorkerLoop(state); });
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
  ReportPluginEvent("plugin_threads_wait");
  const size_t left =
      ThePluginThreads().WaitForAll(std::chrono::steady_clock::now() + kThreadsEndWithin);
  if (left > 0) ReportPluginEvent("plugin_threads_left n=" + std::to_string(left));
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
