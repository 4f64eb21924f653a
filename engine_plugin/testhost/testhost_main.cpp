// korvix-engine-testhost METHOD...: loads the engine plug-in through its export, calls each
// method without arguments and prints what came back. Exits 1 when a reply does not arrive.
#include <cstdio>

#include "engine_plugin/core/plugin_export.h"
#include "engine_plugin/testhost/test_host.h"

using korvix_engine::testing::Reply;
using korvix_engine::testing::TestHost;

int main(int argc, char** argv) {
  auto host = TestHost::Create();
  if (!host) {
    std::fprintf(stderr, "no window available\n");
    return 2;
  }
  host->Register(&KorvixEnginePluginCApiRegisterWithRegistrar);
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    Reply r = host->Call(argv[i], korvix::toolkit::EncodableValue());
    switch (r.kind) {
      case Reply::Kind::kSuccess:
        if (const auto* s = r.value.GetIf<std::string>()) {
          std::printf("%s: success \"%s\"\n", argv[i], s->c_str());
        } else {
          std::printf("%s: success (value of type %zu)\n", argv[i], r.value.index());
        }
        break;
      case Reply::Kind::kError:
        std::printf("%s: error %s: %s\n", argv[i], r.code.c_str(), r.message.c_str());
        if (r.code == "timeout") status = 1;
        break;
      case Reply::Kind::kNotImplemented:
        std::printf("%s: not implemented\n", argv[i]);
        break;
    }
  }
  return status;
}
