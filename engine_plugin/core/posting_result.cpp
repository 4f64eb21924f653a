/*
 * Wraps an answer in a task that owns copies of its values and a share of the target, then posts
 * it so that the target is called on the platform thread. The three answer kinds differ only in
 * that task.
 */
#include "engine_plugin/core/posting_result.h"

#include <optional>

#include "engine_plugin/core/plugin_events.h"

namespace korvix_engine {

using korvix::toolkit::EncodableValue;

void PostResultToPlatformThread(korvix::toolkit::WindowTaskQueue& queue,
                                korvix::toolkit::WindowHandle root_window,
                                std::function<void()> task, const std::string& request_id) {
  // Owns the id and the task, as the result object may be gone when this runs.
  auto posted = [task = std::move(task), request_id] {
    ReportPluginEvent("channel_result_deliver", request_id);
    task();
  };
  ReportPluginEvent("channel_result_post", request_id);
  if (!queue.Post(root_window, std::move(posted))) {
    ReportPluginEvent("channel_result_post_failed", request_id);
  }
}

void PostingResult::Post(std::function<void()> task) {
  PostResultToPlatformThread(*queue_, root_, std::move(task), request_id_);
}

void PostingResult::SuccessInternal(const EncodableValue* value) {
  // The pointer need not stay valid after this call. An absent value stays distinct from a present
  // one that holds null.
  std::optional<EncodableValue> copy;
  if (value) copy = *value;
  Post([target = target_, copy = std::move(copy)] {
    if (copy) {
      target->Success(*copy);
    } else {
      target->Success();
    }
  });
}

void PostingResult::ErrorInternal(const std::string& code, const std::string& message,
                                  const EncodableValue* details) {
  std::optional<EncodableValue> copy;
  if (details) copy = *details;
  Post([target = target_, code, message, copy = std::move(copy)] {
    if (copy) {
      target->Error(code, message, *copy);
    } else {
      target->Error(code, message);
    }
  });
}

void PostingResult::NotImplementedInternal() {
  Post([target = target_] { target->NotImplemented(); });
}

}  // namespace korvix_engine
