// The methods of the channel "korvix_engine": what each reads, does and answers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine_plugin/core/korvix_engine_plugin.h"
#include "engine_plugin/operations/plugin_operations.h"
#include "toolkit/encodable_value.h"
#include "toolkit/method_result.h"
#include "toolkit/standard_codec.h"

namespace korvix_engine {

// Argument readers: arguments count only when the call's value is a map; keys match exactly.
std::string GetStringArg(const korvix::toolkit::EncodableValue& args, std::string_view key);
// Accepts a 32-bit integer, or a 64-bit one inside the 32-bit range; anything else (a value
// outside the range included) is absent and gives `fallback`.
int32_t GetIntArg(const korvix::toolkit::EncodableValue& args, std::string_view key,
                  int32_t fallback);
bool GetBoolArg(const korvix::toolkit::EncodableValue& args, std::string_view key);

// The built-in proxy-core version, answered by "coreVersion" when the helper gives none.
extern const char kBuiltInCoreVersion[];

// Runs one call on the worker thread. "directNetworkHttp", "protectedTcpProbe" and
// "recoverNetwork" validate their arguments here and answer from a detached thread.
void DispatchMethodCall(const std::shared_ptr<PluginOperations>& ops,
                        const korvix::toolkit::MethodCall& call,
                        std::shared_ptr<korvix::toolkit::MethodResult> result);

MethodDispatcher MakeDispatcher(std::shared_ptr<PluginOperations> ops);

// The arguments of "directNetworkHttp" as the request thread uses them.
struct DirectHttpRequest {
  std::string url;
  std::string method;
  std::string body;
  bool hasBody = false;
  std::map<std::string, std::string> headers;
  int32_t timeoutMs = 30000;
};

// The arguments of "protectedTcpProbe".
struct TcpProbeRequest {
  std::string host;
  int32_t port = 443;
  int32_t timeoutMs = 5000;
};

// A request and the call it answers, for the request thread.
struct DirectHttpJob : DirectHttpRequest {
  std::shared_ptr<korvix::toolkit::MethodResult> result;
};

struct TcpProbeJob : TcpProbeRequest {
  std::shared_ptr<korvix::toolkit::MethodResult> result;
};

void RunDirectNetworkHttp(PluginOperations& ops, DirectHttpJob job);
void RunProtectedTcpProbe(PluginOperations& ops, TcpProbeJob job);

}  // namespace korvix_engine
