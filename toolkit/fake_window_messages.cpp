/*
 * Simulates a tree of windows and their message queue, with one mutex guarding both. Posting
 * appends to the queue and wakes waiters; delivery takes the whole queue and runs the callback
 * with the mutex released. Dropped windows stay in the table marked dead, so parent chains can
 * still be followed through them.
 */
#include "toolkit/fake_window_messages.h"

namespace korvix::toolkit {

WindowHandle FakeWindowMessages::OpenWindow(WindowHandle parent) {
  std::lock_guard<std::mutex> lock(mu_);
  // Ids start at 0x1010 and are not reused, so a stale handle cannot match a newer window.
  next_id_ += 0x10;
  auto h = reinterpret_cast<WindowHandle>(next_id_);
  windows_[h] = Window{parent, true};
  return h;
}

void FakeWindowMessages::DropWindow(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mu_);
  // Each window climbs its parents looking for the dropped one. With C inside B inside A, dropping
  // A marks all three, while dropping B leaves A alive.
  for (auto& [h, w] : windows_) {
    for (WindowHandle p = h; p != nullptr;) {
      if (p == window) {
        w.alive = false;
        break;
      }
      auto it = windows_.find(p);
      p = it == windows_.end() ? nullptr : it->second.parent;
    }
  }
  std::erase_if(queue_, [&](const auto& m) {
    auto it = windows_.find(m.first);
    return it == windows_.end() || !it->second.alive;
  });
}

void FakeWindowMessages::SetPostFails(bool fails) {
  std::lock_guard<std::mutex> lock(mu_);
  post_fails_ = fails;
}

WindowHandle FakeWindowMessages::RootOf(WindowHandle view) {
  std::lock_guard<std::mutex> lock(mu_);
  WindowHandle h = view;
  for (;;) {
    auto it = windows_.find(h);
    // A handle that was never opened counts as its own root.
    if (it == windows_.end() || it->second.parent == nullptr) return h;
    h = it->second.parent;
  }
}

bool FakeWindowMessages::IsWindowAlive(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(window);
  return it != windows_.end() && it->second.alive;
}

bool FakeWindowMessages::PostWakeUp(WindowHandle window, uint32_t message) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(window);
    if (it == windows_.end() || !it->second.alive || post_fails_) return false;
    queue_.emplace_back(window, message);
  }
  posted_.notify_all();
  return true;
}

size_t FakeWindowMessages::DeliverPending(
    const std::function<void(WindowHandle, uint32_t)>& deliver) {
  std::deque<std::pair<WindowHandle, uint32_t>> batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Messages posted by the callback land in the emptied queue and wait for the next call.
    batch.swap(queue_);
  }
  for (auto& [w, m] : batch) {
    // Checked per message, since an earlier callback may have dropped this window. Skipped
    // messages still count in the returned size.
    if (IsWindowAlive(w)) deliver(w, m);
  }
  return batch.size();
}

bool FakeWindowMessages::WaitForPost(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mu_);
  // Returns at once if something is already queued, and false if the queue is still empty at the
  // limit.
  return posted_.wait_for(lock, limit, [&] { return !queue_.empty(); });
}

size_t FakeWindowMessages::pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return queue_.size();
}

}  // namespace korvix::toolkit
