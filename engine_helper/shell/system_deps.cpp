// The assembler's collaborators in the running helper.
#include <cstdlib>

#include "engine_helper/diagnostics/diagnostics.h"
#include "engine_helper/share/share.h"
#include "engine_helper/shell/assembly.h"
#include "engine_helper/shell/outbound_iface.h"

namespace korvix::shell {

AssemblerDeps SystemAssemblerDeps(const share::CoreChecks& core) {
  AssemblerDeps deps;
  deps.convert = [&core](std::string_view text) {
    return share::ConvertShareLinksToXrayJson(text, "", core);
  };
  deps.pick_interface = [] { return PickWindowsOutboundInterface(); };
  deps.getenv = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  deps.register_config = [](std::string_view config) { diagnostics::RegisterConfig(config); };
  deps.write_diagnostics = [](std::string_view source, std::string_view text) {
    diagnostics::Write(source, text);
  };
  return deps;
}

}  // namespace korvix::shell
