/*
 * Adapts the engine plug-in's packages to the one interface that the dispatcher calls. An override
 * typically fetches its package's process-wide dependencies, runs the package's free function and
 * turns the outcome into an Error or a Result. The engine-transition calls and the cached verdict
 * go straight to the process's tunnel state, and network recovery is handed the caller's result
 * object to answer. The adapter has no fields of its own, so whatever requests share lives behind
 * the accessors it calls.
 */
#include "engine_plugin/library/process_operations.h"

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

using korvix::Error;
using korvix::Result;

// The helper launch, engine client, inspection and repair packages report a flag and a failure
// text; this is where that becomes an error.
Error FromFlag(bool ok, const std::string& error) { return ok ? Error() : Error::New(error); }

// The operations of this process: the helper launch and client, the process's tunnel-state
// cache, network recovery, foreign-tunnel and proxy inspection, and the physical network.
class SystemOperations : public PluginOperations {
 public:
  // The namespace qualifier is needed here and in the overrides below: inside the class the plain
  // name finds this member, not the free function.
  Error EnsureEngineRunning() override {
    std::string error;
    bool ok = korvix_engine::EnsureEngineRunning(SystemLaunchDeps(), &error);
    return FromFlag(ok, error);
  }
  Error RetireEngineForStop() override {
    std::string error;
    bool ok = korvix_engine::RetireEngineForStop(SystemLaunchDeps(), &error);
    return FromFlag(ok, error);
  }
  Result<EngineIpcResponse> SendEngineCommand(const EngineCommandRequest& request) override {
    return korvix_engine::SendEngineCommand(SystemEngineClientDeps(), request);
  }
  void BeginEngineTransition() override { ProcessTunnelState().BeginEngineTransition(); }
  void NoteEngineStateChange() override { ProcessTunnelState().NoteEngineStateChange(); }
  void EndEngineTransition() override { ProcessTunnelState().EndEngineTransition(); }
  TunnelVerdictLabel GetTunnelStateCached() override {
    TunnelVerdictLabel verdict;
    // The cache returns the flag and writes the reason through the pointer, so both halves of the
    // verdict come from one call.
    verdict.mayBeUp = ProcessTunnelState().GetTunnelStateCached(&verdict.reason);
    return verdict;
  }
  void RunNetworkRecovery(korvix::toolkit::MethodResult& result) override {
    korvix_engine::RunNetworkRecovery(SystemRecoveryDeps(), result);
  }
  Result<ConflictReport> InspectNetworkConflict() override {
    ConflictReport report;
    std::string error;
    // The report is returned only on success; after a failure the caller gets the error text alone
    // and anything already filled in is dropped.
    if (!korvix_engine::InspectNetworkConflict(SystemForeignDeps(), &report, &error))
      return Error::New(error);
    return report;
  }
  Result<UserProxyInfo> InspectUserProxy() override {
    UserProxyInfo info;
    std::string error;
    if (!korvix_engine::InspectUserProxy(SystemForeignDeps().proxy, &info, &error))
      return Error::New(error);
    return info;
  }
  Result<std::string> ClearUserProxy(const std::string& token) override {
    std::string backup_path, error;
    if (!korvix_engine::ClearUserProxy(SystemForeignDeps(), token, &backup_path, &error))
      return Error::New(error);
    return backup_path;
  }
  Result<PhysicalHttpResponse> PhysicalHttpRequest(
      const PhysicalHttpRequestArgs& request) override {
    network::PhysicalHttpArgs args;
    args.url = request.url;
    args.method = request.method;
    args.headers = request.headers;
    // Without hasBody the argument keeps its default, whatever request.body holds.
    if (request.hasBody) args.body = request.body;
    args.timeout_ms = request.timeoutMs;
    args.physical = request.physical;
    auto r = network::PhysicalHttpRequest(network::SystemPhysicalEnv(), args);
    if (!r.ok()) return r.error();
    PhysicalHttpResponse response;
    response.status = r->status;
    // The body changes from chars to bytes here. Its length comes from size(), so zero bytes
    // inside it do not cut it short.
    const auto* bytes = reinterpret_cast<const uint8_t*>(r->body.data());
    response.body.assign(bytes, bytes + r->body.size());
    response.contentType = std::move(r->content_type);
    response.headers = std::move(r->headers);
    return response;
  }
  Result<int32_t> ProtectedTcpConnect(const std::string& host, int32_t port, int32_t timeout_ms,
                                      bool physical) override {
    network::PhysicalEnv& env = network::SystemPhysicalEnv();
    auto ms = network::ProtectedTcpConnect(env, host, port, timeout_ms, physical,
                                           network::PhysicalHostResolver(env));
    if (!ms.ok()) return ms.error();
    // The count is capped before it is narrowed: 0x80000000 becomes 2147483647 instead of a
    // negative number.
    return static_cast<int32_t>(*ms > 0x7FFFFFFF ? 0x7FFFFFFF : *ms);
  }
  void WriteDebuggerLine(const std::string& line) override {
    korvix::platform::WriteDebuggerOutput(line);
  }
};

}  // namespace

std::shared_ptr<PluginOperations> ProcessOperations() {
  // The static is initialised once even when several threads make the first call. Its own
  // reference is never released, so callers may drop their copies freely.
  static auto* ops = new std::shared_ptr<PluginOperations>(std::make_shared<SystemOperations>());
  return *ops;
}

}  // namespace korvix_engine
