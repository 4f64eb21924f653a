// korvix-engine-testhost CALL...: loads the engine plug-in through its export and makes each call
// in order, as CALL = METHOD (no arguments) or METHOD=JSON (the JSON value as the arguments,
// usually an object). Each reply is printed as one JSON line. Exit codes: 0 every call was
// answered; 1 a reply did not arrive; 2 no window; 64 a call that cannot be read.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_plugin/core/plugin_export.h"
#include "engine_plugin/testhost/json_values.h"
#include "engine_plugin/testhost/test_host.h"

using korvix_engine::testing::Reply;
using korvix_engine::testing::TestHost;

int main(int argc, char** argv) {
  struct Call {
    std::string method;
    korvix::toolkit::EncodableValue arguments;
  };
  std::vector<Call> calls;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    Call call{arg.substr(0, eq), {}};
    if (eq != std::string::npos) {
      auto value = korvix_engine::testing::ValueFromJson(std::string_view(arg).substr(eq + 1));
      if (!value.ok()) {
        std::fprintf(stderr, "%s: arguments: %s\n", call.method.c_str(),
                     value.error().message().c_str());
        return 64;
      }
      call.arguments = std::move(value).value();
    }
    if (call.method.empty()) {
      std::fprintf(stderr, "use: korvix-engine-testhost METHOD[=JSON]...\n");
      return 64;
    }
    calls.push_back(std::move(call));
  }

  auto host = TestHost::Create();
  if (!host) {
    std::fprintf(stderr, "no window available\n");
    return 2;
  }
  host->Register(&KorvixEnginePluginCApiRegisterWithRegistrar);
  // A launch polls for up to about 5 s and each exchange may wait 35 s.
  constexpr std::chrono::seconds kReplyLimit{90};
  for (const Call& call : calls) {
    Reply r = host->Call(call.method, call.arguments, kReplyLimit);
    if (r.kind == Reply::Kind::kError && r.code == "timeout" && r.message.empty()) {
      std::printf("{\"method\":%s,\"error\":{\"code\":\"timeout\",\"message\":\"no reply\"}}\n",
                  korvix_engine::testing::ValueToJson(call.method).c_str());
      std::fflush(stdout);
      return 1;
    }
    std::printf("%s\n", korvix_engine::testing::ReplyJsonLine(call.method, r).c_str());
    std::fflush(stdout);
  }
  return 0;
}
