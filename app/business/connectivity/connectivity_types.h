// The machine's connection kinds, asked of the host over the channel "korvix/connectivity" with
// the standard method codec, and the network-type value the service gets from them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/async/task.h"
#include "app/business/engine/loop_method_channel.h"
#include "toolkit/binary_messenger.h"

namespace korvix::business {

inline constexpr char kConnectivityChannel[] = "korvix/connectivity";

class ConnectivityTypes {
 public:
  // Create and use on the loop thread of `executor`. A reply is handed to the loop through the
  // executor, whatever thread it arrives on. `messenger` may be null (no host): every lookup
  // then fails as when nothing serves the channel. A lookup still unanswered when this object
  // goes fails with BrokenPromise.
  ConnectivityTypes(toolkit::BinaryMessenger* messenger, async::Executor& executor);
  ~ConnectivityTypes();
  ConnectivityTypes(const ConnectivityTypes&) = delete;
  ConnectivityTypes& operator=(const ConnectivityTypes&) = delete;

  // The kind names as the host lists them, the current connection first. Fails with
  // MissingPluginException when nothing serves the channel, PlatformException when the host
  // answers an error, TypeError when the reply is not a list of texts, BrokenPromise when the
  // host lets go of the call unanswered.
  async::Task<std::vector<std::string>> check();

  // The network-type value: the first kind's name reduced to printable ASCII; "unknown" when
  // the host reports none or the lookup fails in any way. Never fails.
  async::Task<std::string> networkType();

 private:
  std::unique_ptr<LoopMethodChannel> channel_;  // none without a messenger
};

}  // namespace korvix::business
