#include "engine_plugin/dispatch/process_operations.h"

#include <mutex>

#include "engine_plugin/launch/launch.h"
#include "engine_plugin/network/bound_socket.h"
#include "korvix/platform/debugger_output.h"

namespace korvix_engine {
namespace {

// The process's operations while no helper client, launch, tunnel-state, recovery, inspection or
// physical-network package provides them: with no helper, nothing can be up, so HTTP requests go
// the app's own way and every other operation reports itself unavailable.
class UnavailableOperations : public PluginOperations {
 public:
  bool EnsureEngineRunning(std::string* error) override {
    return korvix_engine::EnsureEngineRunning(SystemLaunchDeps(), error);
  }
  bool RetireEngineForStop(std::string* error) override {
    return korvix_engine::RetireEngineForStop(SystemLaunchDeps(), error);
  }
  bool SendEngineCommand(const EngineCommandRequest& request, EngineIpcResponse* response,
                         std::string* error) override {
    return korvix_engine::SendEngineCommand(SystemEngineClientDeps(), request, response, error);
  }
  void BeginEngineTransition() override {}
  void NoteEngineStateChange() override {}
  void EndEngineTransition() override {}
  bool GetTunnelStateCached(std::string* reason) override {
    if (reason) *reason = "A1";  // no helper
    return false;
  }
  void RunNetworkRecovery(korvix::toolkit::MethodResult& result) override {
    result.Error("recover_failed", "network recovery unavailable");
  }
  bool InspectNetworkConflict(ConflictReport*, std::string* error) override {
    return Fail(error, "network inspection unavailable");
  }
  bool InspectUserProxy(UserProxyInfo*, std::string* error) override {
    return Fail(error, "proxy inspection unavailable");
  }
  bool ClearUserProxy(const std::string&, std::string*, std::string* error) override {
    return Fail(error, "proxy repair unavailable");
  }
  bool PhysicalHttpRequest(const PhysicalHttpRequestArgs& request, PhysicalHttpResponse*,
                           std::string* error) override {
    return Fail(error, request.physical ? "physical http unavailable" : "bypass");
  }
  bool ProtectedTcpConnect(const std::string& host, int32_t port, int32_t timeout_ms, bool physical,
                           int32_t* elapsed_ms, std::string* error) override {
    // Address literals only for now; a name fails with "resolve".
    auto ms = network::ProtectedTcpConnect(network::SystemPhysicalEnv(), host, port, timeout_ms,
                                           physical);
    if (!ms.ok()) return Fail(error, ms.error().message().c_str());
    if (elapsed_ms) *elapsed_ms = static_cast<int32_t>(*ms > 0x7FFFFFFF ? 0x7FFFFFFF : *ms);
    return true;
  }
  void WriteDebuggerLine(const std::string& line) override {
    korvix::platform::WriteDebuggerOutput(line);
  }

 private:
  static bool Fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
  }
};

}  // namespace

std::shared_ptr<PluginOperations> ProcessOperations() {
  static auto* ops =
      new std::shared_ptr<PluginOperations>(std::make_shared<UnavailableOperations>());
  return *ops;
}

}  // namespace korvix_engine
