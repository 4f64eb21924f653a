// KorvixEnginePlatform over the method channel "korvix_engine" with the standard method codec.
#pragma once

#include <map>
#include <memory>

#include "app/async/executor.h"
#include "app/business/engine/korvix_engine_platform.h"
#include "app/business/engine/loop_method_channel.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/encodable_value.h"
#include "toolkit/method_channel.h"

namespace korvix::business {

inline constexpr char kEngineChannel[] = "korvix_engine";
// Decoded bodies of "directNetworkHttp" larger than this are refused.
inline constexpr size_t kMaxDecodedBodyBytes = 2 * 1024 * 1024;

class MethodChannelKorvixEngine final : public KorvixEnginePlatform {
 public:
  // Create and use on the loop thread of `executor`. Replies may arrive on any thread (the
  // plug-in answers some methods from threads of its own); each is handed to the loop through
  // the executor before any task completes. A call still unanswered when this object goes fails
  // with BrokenPromise.
  MethodChannelKorvixEngine(toolkit::BinaryMessenger* messenger, async::Executor& executor);
  ~MethodChannelKorvixEngine() override;

  // One call with the reply value as it arrived; for methods the typed operations do not cover
  // (the shell's "diagnosticLogs").
  Task<toolkit::EncodableValue> invokeMethod(std::string method, toolkit::EncodableValue arguments);

  Task<void> prepare() override;
  Task<void> start(std::string opId, engine_wire::RoutingMode routingMode,
                   std::vector<std::string> routingRules, std::string shareUrl) override;
  Task<void> reload(std::string opId, engine_wire::RoutingMode routingMode,
                    std::vector<std::string> routingRules, std::string shareUrl) override;
  Task<void> stop(std::string opId, bool retireProcess) override;
  Task<std::string> status() override;
  Task<std::string> recoverNetwork() override;
  Task<int64_t> protectedTcpProbe(std::string host, int64_t port) override;
  Task<NetworkConflictSnapshot> inspectNetworkConflict() override;
  Task<std::optional<UserProxySettings>> inspectUserProxy() override;
  Task<std::string> clearUserProxy(std::string token) override;
  Task<PhysicalHttpResult> directNetworkHttp(std::map<std::string, std::string> headers,
                                             std::string method, int64_t timeoutMs, std::string url,
                                             std::optional<std::string> body) override;
  void close() override { channel_.close(); }

  // The argument maps, exactly as sent.
  static toolkit::EncodableValue startArguments(const std::string& opId,
                                                engine_wire::RoutingMode routingMode,
                                                const std::vector<std::string>& routingRules,
                                                const std::string& shareUrl);
  static toolkit::EncodableValue stopArguments(const std::string& opId, bool retireProcess);

  // Calls sent and not yet answered.
  size_t pendingCalls() const;

 private:
  Task<void> engineCommand(std::string method, toolkit::EncodableValue arguments);

  LoopMethodChannel channel_;
};

}  // namespace korvix::business
