// The engine plug-in: serves the channel "korvix_engine". Every call leaves the platform thread
// at once, waits in one first-in first-out queue and runs on a single worker thread; replies
// travel back to the platform thread as posted work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine_plugin/core/posting_result.h"
#include "toolkit/method_channel.h"
#include "toolkit/plugin.h"
#include "toolkit/plugin_registrar.h"

namespace korvix_engine {

inline constexpr char kEngineChannelName[] = "korvix_engine";

// Runs one call on the worker thread and answers it through `result` (now or from a thread of
// its own).
using MethodDispatcher = std::function<void(const korvix::toolkit::MethodCall& call,
                                            std::shared_ptr<korvix::toolkit::MethodResult> result)>;

// The request id carried for diagnostics: 1 to 64 ASCII digits or underscores, else empty.
std::string DiagnosticRequestId(const korvix::toolkit::EncodableValue& arguments);

// Starts a thread of the plug-in on `body`; false when no thread could be started (the body is
// then dropped unrun). The plug-in's teardown waits for it.
bool StartCallThread(std::function<void()> body);

// How long the plug-in's teardown waits for its threads (the worker and the calls running on
// threads of their own) to end; one still running then is left to end by itself.
inline constexpr std::chrono::seconds kThreadsEndWithin{10};

class KorvixEnginePlugin : public korvix::toolkit::Plugin {
 public:
  // One channel call waiting for the worker.
  struct WorkerTask {
    std::shared_ptr<const korvix::toolkit::MethodCall> call;
    std::shared_ptr<PostingResult> result;
    std::string request_id;
  };

  // Shared by the plug-in and the worker thread; lives until both have let go of it.
  struct WorkerState {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<WorkerTask> queue;
    bool stop = false;
    MethodDispatcher dispatcher;
  };

  // Creates the channel and the plug-in, and hands the plug-in to the registrar.
  static void RegisterWithRegistrar(korvix::toolkit::PluginRegistrar* registrar,
                                    MethodDispatcher dispatcher);

  KorvixEnginePlugin(korvix::toolkit::PluginRegistrar* registrar, MethodDispatcher dispatcher);
  // Drops queued calls unanswered, then waits for the worker and the calls' own threads to end
  // (at most kThreadsEndWithin): a thread still running at exit would keep what it holds, the
  // TLS library's per-thread state among it, past the end of the program. Replies of calls that
  // end meanwhile are dropped.
  ~KorvixEnginePlugin() override;

  void HandleMethodCall(const korvix::toolkit::MethodCall& call,
                        std::unique_ptr<korvix::toolkit::MethodResult> result);

  static void WorkerLoop(std::shared_ptr<WorkerState> state);

  // The top-level window delegate: drains posted replies on message 0x84A7.
  static std::optional<int64_t> HandlePostedResultMessage(korvix::toolkit::WindowTaskQueue& queue,
                                                          korvix::toolkit::WindowHandle window,
                                                          uint32_t message, uint64_t wparam,
                                                          int64_t lparam);

 private:
  std::shared_ptr<WorkerState> state_;
  korvix::toolkit::PluginRegistrar* registrar_;
  int32_t delegate_id_ = 0;
  std::shared_ptr<korvix::toolkit::WindowMessages> messages_;
  std::shared_ptr<korvix::toolkit::WindowTaskQueue> replies_;
  bool worker_started_ = false;
};

}  // namespace korvix_engine
