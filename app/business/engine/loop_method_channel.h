// Calls over one method channel as tasks of the app's loop: the reply, on whatever thread the
// messenger answers, is handed to the loop through the executor before the task completes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "app/async/executor.h"
#include "app/async/task.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/encodable_value.h"
#include "toolkit/method_channel.h"

namespace korvix::business {

class LoopMethodChannel {
 public:
  // Create and use on the loop thread of `executor`. A call still unanswered when this object
  // goes fails with BrokenPromise.
  LoopMethodChannel(toolkit::BinaryMessenger* messenger, std::string channel,
                    async::Executor& executor);
  ~LoopMethodChannel();
  LoopMethodChannel(const LoopMethodChannel&) = delete;
  LoopMethodChannel& operator=(const LoopMethodChannel&) = delete;

  // The reply value as it arrived. Fails with PlatformException when the other side answers an
  // error, MissingPluginException when nothing implements the method, BrokenPromise when the
  // other side lets go of the call unanswered. Throws when the call cannot be sent.
  async::Task<toolkit::EncodableValue> invoke(std::string method,
                                              toolkit::EncodableValue arguments);

  // Calls sent and not yet answered.
  size_t pendingCalls() const;

  // For the end of the program: every call still unanswered fails with BrokenPromise now, so
  // whatever waits for it finishes, and later calls fail at once. A reply that arrives after
  // this is dropped.
  void close();

  struct Pending;

 private:
  std::string name_;
  toolkit::MethodChannel channel_;
  std::shared_ptr<async::RemotePoster> poster_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace korvix::business
