/*
 * Shows toasts under rising ids and gives each one an executor timer that removes it again, unless
 * the expiry reader holds it back. The shown list and the timer map share those ids, so closing by
 * hand has to drop both entries, and the destructor cancels what is left because the timer
 * callbacks point to this queue.
 */
#include "app/screens/widgets/toast_queue.h"

#include <algorithm>
#include <utility>

namespace korvix::screens {

std::chrono::milliseconds CustomToast::durationFor(AlertType kind) {
  return kind == AlertType::error ? std::chrono::seconds(5) : std::chrono::seconds(3);
}

ToastQueue::ToastQueue(async::Executor& executor, std::function<bool()> sessionExpired)
    : executor_(executor), sessionExpired_(std::move(sessionExpired)) {}

ToastQueue::~ToastQueue() {
  for (auto& [id, timer] : timers_) executor_.cancel(timer);
}

std::uint64_t ToastQueue::show(CustomToast toast) {
  bool expired = false;
  try {
    expired = sessionExpired_ && sessionExpired_();
  } catch (...) {
    expired = false;
  }
  if (expired) return 0;
  const std::uint64_t id = nextId_++;
  const auto duration = CustomToast::durationFor(toast.kind);
  shown_.update([&](std::vector<ShownToast>& v) {
    v.push_back(ShownToast{id, std::move(toast.message), toast.kind});
  });
  timers_[id] = executor_.postAfter(duration, [this, id]() {
    // The entry goes first, so close finds no timer to cancel while that very timer is running.
    timers_.erase(id);
    close(id);
  });
  return id;
}

void ToastQueue::close(std::uint64_t id) {
  if (auto it = timers_.find(id); it != timers_.end()) {
    executor_.cancel(it->second);
    timers_.erase(it);
  }
  shown_.update([&](std::vector<ShownToast>& v) {
    v.erase(std::remove_if(v.begin(), v.end(), [&](const ShownToast& t) { return t.id == id; }),
            v.end());
  });
}

void ToastQueue::dismissAll() {
  for (auto& [id, timer] : timers_) executor_.cancel(timer);
  timers_.clear();
  shown_.set({});
}

}  // namespace korvix::screens
