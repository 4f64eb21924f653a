// Window messages posted from any thread to a window served by the platform thread.
//
// A posted message is only a wake-up (both parameters zero): the work it stands for waits in the
// poster's own queue (WindowTaskQueue). No address ever travels in a message, so a process that
// can post to our window can never make us call code or free memory of its choosing.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace korvix::toolkit {

// A native window: an HWND on Windows, a QObject* with the Qt backend, an id with the fake.
using WindowHandle = void*;

// Called with every message of a top-level window before the window's own handling; a present
// result means the message was handled and that result is returned for it.
using WindowProcDelegate = std::function<std::optional<int64_t>(
    WindowHandle window, uint32_t message, uint64_t wparam, int64_t lparam)>;

class WindowMessages {
 public:
  virtual ~WindowMessages() = default;
  // The top-level window that contains `view`; called on the platform thread.
  virtual WindowHandle RootOf(WindowHandle view) = 0;
  // Whether the window still exists; any thread.
  virtual bool IsWindowAlive(WindowHandle window) = 0;
  // Posts `message` with both parameters zero; any thread. False when the window is gone or the
  // post failed.
  virtual bool PostWakeUp(WindowHandle window, uint32_t message) = 0;
};

// The Win32 backend (GetAncestor with GA_ROOT, IsWindow, PostMessageW). It is stateless and lives
// for the whole process. Exists only in Windows builds.
std::shared_ptr<WindowMessages> Win32WindowMessages();

// Work handed from any thread to the platform thread of a window, in posting order.
class WindowTaskQueue {
 public:
  using Task = std::function<void()>;

  WindowTaskQueue(std::shared_ptr<WindowMessages> messages, uint32_t message)
      : messages_(std::move(messages)), message_(message) {}
  WindowTaskQueue(const WindowTaskQueue&) = delete;
  WindowTaskQueue& operator=(const WindowTaskQueue&) = delete;

  uint32_t message() const { return message_; }

  // Queues `task` for `window` and posts one wake-up; any thread. When the window is gone, the
  // post fails or the queue is closed, the task is destroyed without running and false returned.
  bool Post(WindowHandle window, Task task);

  // Runs, in order, every task queued for `window`; on the platform thread, from the window's
  // message handling. A task that throws is dropped and the rest still run. Returns the count.
  size_t Drain(WindowHandle window);

  // Drops every queued task and refuses later posts (the owner has gone away).
  void Close();

  size_t pending() const;

 private:
  struct Entry {
    uint64_t seq;
    Task task;
  };
  // Removes the queues of windows that no longer exist; the caller destroys them outside the lock.
  void PruneDeadLocked(std::deque<Entry>& dropped);

  std::shared_ptr<WindowMessages> messages_;
  const uint32_t message_;
  mutable std::mutex mu_;
  bool closed_ = false;
  uint64_t next_seq_ = 0;
  std::map<WindowHandle, std::deque<Entry>> queues_;
};

}  // namespace korvix::toolkit
