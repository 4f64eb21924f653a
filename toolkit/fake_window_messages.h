// In-memory window messages for tests: windows are ids, posted messages wait until the test
// delivers them on its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "toolkit/window_messages.h"

namespace korvix::toolkit {

class FakeWindowMessages : public WindowMessages {
 public:
  // A new window, optionally inside `parent` (whose root is then this window's root).
  WindowHandle OpenWindow(WindowHandle parent = nullptr);
  // The window and its descendants are gone; their undelivered messages are discarded.
  void DropWindow(WindowHandle window);
  // While set, every post fails although the window exists.
  void SetPostFails(bool fails);

  WindowHandle RootOf(WindowHandle view) override;
  bool IsWindowAlive(WindowHandle window) override;
  bool PostWakeUp(WindowHandle window, uint32_t message) override;

  // Delivers the messages posted so far, oldest first, on the calling thread.
  size_t DeliverPending(const std::function<void(WindowHandle, uint32_t)>& deliver);
  // Waits until at least one message is pending or `limit` passes.
  bool WaitForPost(std::chrono::milliseconds limit);
  size_t pending() const;

 private:
  struct Window {
    WindowHandle parent;
    bool alive;
  };
  mutable std::mutex mu_;
  std::condition_variable posted_;
  uintptr_t next_id_ = 0x1000;
  bool post_fails_ = false;
  std::map<WindowHandle, Window> windows_;
  std::deque<std::pair<WindowHandle, uint32_t>> queue_;
};

}  // namespace korvix::toolkit
