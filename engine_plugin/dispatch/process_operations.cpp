/*
 * Puts the dispatch interface on top of the packages that do the work: a method calls a free
 * function or a process-wide object and supplies the system dependencies it needs. Launch, engine
 * commands, recovery and inspection hand their results through unchanged. The two network calls
 * translate between the interface's flag and failure text and the network package's result values.
 * The class keeps no state of its own, so one shared instance serves the whole process.
 */
#include "engine_plugin/dispatch/process_operations.h"

#include <mutex>

#include "engine_plugin/foreign/foreign.h"
#include "engine_plugin/launch/launch.h"
#include "engine_plugin/network/bound_socket.h"
#include "engine_plugin/network/physical_http.h"
#include "engine_plugin/network/resolver.h"
#include "engine_plugin/recovery/recovery.h"
#include "engine_plugin/tunnel_state/tunnel_state.h"
#include "korvix/platform/debugger_output.h"

namespace korvix_engine {
namespace {

// The process's operations while no helper client, launch, tunnel-state, recovery, inspection or
// physical-network package provides them: with no helper, nothing can be up, so HTTP requests go
// the app's own way and every other operation reports itself unavailable.
class UnavailableOperations : public PluginOperations {
 public:
  bool EnsureEngineRunning(std::string* error) override {
    // The qualified name is needed: inside the class the bare name finds this member, which hides
    // the free function and takes other arguments.
    return korvix_engine::EnsureEngineRunning(SystemLaunchDeps(), error);
  }
  bool RetireEngineForStop(std::string* error) override {
    return korvix_engine::RetireEngineForStop(SystemLaunchDeps(), error);
  }
  bool SendEngineCommand(const EngineCommandRequest& request, EngineIpcResponse* response,
                         std::string* error) override {
    return korvix_engine::SendEngineCommand(SystemEngineClientDeps(), request, response, error);
  }
  void BeginEngineTransition() override { ProcessTunnelState().BeginEngineTransition(); }
  void NoteEngineStateChange() override { ProcessTunnelState().NoteEngineStateChange(); }
  void EndEngineTransition() override { ProcessTunnelState().EndEngineTransition(); }
  bool GetTunnelStateCached(std::string* reason) override {
    return ProcessTunnelState().GetTunnelStateCached(reason);
  }
  void RunNetworkRecovery(korvix::toolkit::MethodResult& result) override {
    korvix_engine::RunNetworkRecovery(SystemRecoveryDeps(), result);
  }
  bool InspectNetworkConflict(ConflictReport* report, std::string* error) override {
    return korvix_engine::InspectNetworkConflict(SystemForeignDeps(), report, error);
  }
  bool InspectUserProxy(UserProxyInfo* info, std::string* error) override {
    return korvix_engine::InspectUserProxy(SystemForeignDeps().proxy, info, error);
  }
  bool ClearUserProxy(const std::string& token, std::string* backup_path,
                      std::string* error) override {
    return korvix_engine::ClearUserProxy(SystemForeignDeps(), token, backup_path, error);
  }
  bool PhysicalHttpRequest(const PhysicalHttpRequestArgs& request, PhysicalHttpResponse* response,
                           std::string* error) override {
    network::PhysicalHttpArgs args;
    args.url = request.url;
    args.method = request.method;
    args.headers = request.headers;
    // Without the flag args.body keeps its default whatever request.body holds; with it, even an
    // empty body is assigned.
    if (request.hasBody) args.body = request.body;
    args.timeout_ms = request.timeoutMs;
    args.physical = request.physical;
    auto r = network::PhysicalHttpRequest(network::SystemPhysicalEnv(), args);
    // The network package's text goes to the caller unchanged, and `response` stays untouched on
    // failure.
    if (!r.ok()) return Fail(error, r.error().message().c_str());
    if (response) {
      response->status = r->status;
      // The range is bounded by size(), so zero bytes inside the body survive the copy.
      const auto* bytes = reinterpret_cast<const uint8_t*>(r->body.data());
      response->body.assign(bytes, bytes + r->body.size());
      response->contentType = std::move(r->content_type);
      response->headers = std::move(r->headers);
    }
    return true;
  }
  bool ProtectedTcpConnect(const std::string& host, int32_t port, int32_t timeout_ms, bool physical,
                           int32_t* elapsed_ms, std::string* error) override {
    network::PhysicalEnv& env = network::SystemPhysicalEnv();
    auto ms = network::ProtectedTcpConnect(env, host, port, timeout_ms, physical,
                                           network::PhysicalHostResolver(env));
    if (!ms.ok()) return Fail(error, ms.error().message().c_str());
    // Caps the time at the int32_t maximum before narrowing: 3000000000 would give 2147483647, not
    // a negative number.
    if (elapsed_ms) *elapsed_ms = static_cast<int32_t>(*ms > 0x7FFFFFFF ? 0x7FFFFFFF : *ms);
    return true;
  }
  void WriteDebuggerLine(const std::string& line) override {
    korvix::platform::WriteDebuggerOutput(line);
  }

 private:
  // Returning false lets a caller fill the optional text and fail in one statement.
  static bool Fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
  }
};

}  // namespace

std::shared_ptr<PluginOperations> ProcessOperations() {
  // Built once on the first call, even with several threads, and never deleted, so the operations
  // outlive static destruction at exit. Callers receive a copy of the pointer, and the one kept
  // here holds the object alive after they drop theirs.
  static auto* ops =
      new std::shared_ptr<PluginOperations>(std::make_shared<UnavailableOperations>());
  return *ops;
}

}  // namespace korvix_engine
