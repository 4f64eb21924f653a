/*
 * Passes an event to the one installed observer, or drops it after reading a single flag when
 * there is none.
 */
#include "engine_plugin/core/plugin_events.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace korvix_engine {
namespace {

struct Sink {
  std::atomic<bool> watched{false};
  std::mutex mu;
  std::shared_ptr<PluginEventObserver> observer;
};

Sink& TheSink() {
  // Never freed: detached request threads report events while the process exits.
  static Sink* sink = new Sink;
  return *sink;
}

}  // namespace

void ReportPluginEvent(std::string_view event, std::string_view request_id) {
  Sink& s = TheSink();
  if (!s.watched.load(std::memory_order_acquire)) return;
  std::shared_ptr<PluginEventObserver> o;
  {
    // Copied under the lock but called outside it: the observer may report events or replace
    // itself without deadlock, and stays alive until its call returns.
    std::lock_guard<std::mutex> lock(s.mu);
    o = s.observer;
  }
  if (o && *o) (*o)(event, request_id);
}

void SetPluginEventObserver(PluginEventObserver observer) {
  Sink& s = TheSink();
  std::lock_guard<std::mutex> lock(s.mu);
  s.observer = observer ? std::make_shared<PluginEventObserver>(std::move(observer)) : nullptr;
  s.watched.store(s.observer != nullptr, std::memory_order_release);
}

}  // namespace korvix_engine
