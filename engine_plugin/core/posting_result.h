// The result object of one channel call as seen by the worker and the request threads: every
// answer is copied and handed to the platform thread, where the toolkit's own result gets it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "toolkit/method_result.h"
#include "toolkit/window_messages.h"

namespace korvix_engine {

// The window message that wakes the platform thread for posted replies (WM_APP + 0x4A7).
inline constexpr uint32_t kPostedResultMessage = 0x84A7;

class PostingResult : public korvix::toolkit::MethodResult {
 public:
  PostingResult(std::shared_ptr<korvix::toolkit::MethodResult> target,
                korvix::toolkit::WindowHandle root_window, std::string request_id,
                std::shared_ptr<korvix::toolkit::WindowTaskQueue> queue)
      : target_(std::move(target)),
        root_(root_window),
        request_id_(std::move(request_id)),
        queue_(std::move(queue)) {}

  const std::string& request_id() const { return request_id_; }

 protected:
  void SuccessInternal(const korvix::toolkit::EncodableValue* value) override;
  void ErrorInternal(const std::string& code, const std::string& message,
                     const korvix::toolkit::EncodableValue* details) override;
  void NotImplementedInternal() override;

 private:
  void Post(std::function<void()> task);

  std::shared_ptr<korvix::toolkit::MethodResult> target_;
  korvix::toolkit::WindowHandle root_;
  std::string request_id_;
  std::shared_ptr<korvix::toolkit::WindowTaskQueue> queue_;
};

// Hands `task` to the platform thread of `root_window`. When the window is gone or the post
// fails, the task is destroyed without running.
void PostResultToPlatformThread(korvix::toolkit::WindowTaskQueue& queue,
                                korvix::toolkit::WindowHandle root_window,
                                std::function<void()> task, const std::string& request_id);

}  // namespace korvix_engine
