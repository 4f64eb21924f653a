// The app's toasts: a queue of short outcomes that each close on their own timer (5 s for errors,
// 3 s otherwise) and are held back entirely while the session is marked expired, so that nothing
// stacks on top of the session-expiry dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/state_cell.h"

namespace korvix::screens {

enum class AlertType { info, error, success };

struct CustomToast {
  std::string message;
  AlertType kind = AlertType::info;
  // The standard duration of the kind: 5 s for errors, 3 s for information and success.
  static std::chrono::milliseconds durationFor(AlertType kind);
};

struct ShownToast {
  std::uint64_t id = 0;
  std::string message;
  AlertType kind = AlertType::info;
  friend bool operator==(const ShownToast&, const ShownToast&) = default;
};

class ToastQueue {
 public:
  // `sessionExpired` is read at every show; a reader that throws counts as "not expired".
  ToastQueue(async::Executor& executor, std::function<bool()> sessionExpired);
  ~ToastQueue();
  ToastQueue(const ToastQueue&) = delete;
  ToastQueue& operator=(const ToastQueue&) = delete;

  // Never fails towards the caller; answers the id of the shown toast, or 0 when suppressed.
  std::uint64_t show(CustomToast toast);
  // The user's close button; unknown ids are ignored.
  void close(std::uint64_t id);
  // Every shown toast closes at once (the session expiry clears the screen for its dialog).
  void dismissAll();

  // Oldest first: the host stacks them from the bottom.
  async::StateCell<std::vector<ShownToast>>& shown() { return shown_; }

 private:
  async::Executor& executor_;
  std::function<bool()> sessionExpired_;
  async::StateCell<std::vector<ShownToast>> shown_;
  std::map<std::uint64_t, async::TimerId> timers_;
  std::uint64_t nextId_ = 1;
};

}  // namespace korvix::screens
