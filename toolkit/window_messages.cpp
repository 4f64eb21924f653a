#include "toolkit/window_messages.h"

#include <vector>

namespace korvix::toolkit {

void WindowTaskQueue::PruneDeadLocked(std::deque<Entry>& dropped) {
  for (auto it = queues_.begin(); it != queues_.end();) {
    if (!messages_->IsWindowAlive(it->first)) {
      for (auto& e : it->second) dropped.push_back(std::move(e));
      it = queues_.erase(it);
    } else {
      ++it;
    }
  }
}

bool WindowTaskQueue::Post(WindowHandle window, Task task) {
  std::deque<Entry> dropped;
  uint64_t seq;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return false;  // `task` is destroyed by the caller's frame, outside the lock
    seq = next_seq_++;
    queues_[window].push_back(Entry{seq, std::move(task)});
  }
  // Posted outside the lock: the platform thread may drain at once.
  if (messages_->PostWakeUp(window, message_)) return true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = queues_.find(window);
    if (it != queues_.end()) {
      auto& q = it->second;
      for (auto e = q.begin(); e != q.end(); ++e) {
        if (e->seq == seq) {
          dropped.push_back(std::move(*e));
          q.erase(e);
          break;
        }
      }
      // Another poster's wake-up may already have run this task; then it is simply gone.
      if (q.empty()) queues_.erase(it);
    }
    PruneDeadLocked(dropped);
  }
  return false;
}

size_t WindowTaskQueue::Drain(WindowHandle window) {
  std::deque<Entry> batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = queues_.find(window);
    if (it == queues_.end()) return 0;
    batch.swap(it->second);
    queues_.erase(it);
  }
  size_t ran = 0;
  for (auto& e : batch) {
    try {
      e.task();
    } catch (...) {
      // A failing task must not take the rest of the batch with it.
    }
    e.task = nullptr;
    ++ran;
  }
  return ran;
}

void WindowTaskQueue::Close() {
  std::map<WindowHandle, std::deque<Entry>> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    dropped.swap(queues_);
  }
}

size_t WindowTaskQueue::pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0;
  for (const auto& [w, q] : queues_) n += q.size();
  return n;
}

}  // namespace korvix::toolkit
