// The assembler's collaborators in the running helper.
#include "engine_helper/diagnostics/diagnostics.h"
#include "engine_helper/share/share.h"
#include "engine_helper/shell/assembly.h"
#include "engine_helper/shell/outbound_iface.h"
#include "korvix/platform/environment.h"
#include "korvix/platform/tun_driver.h"

namespace korvix::helper_shell {

AssemblerDeps SystemAssemblerDeps(const share::CoreChecks& core,
                                  std::chrono::milliseconds checks_budget) {
  AssemblerDeps deps;
  // Only the core of the Windows platform carries out the TUN DNS settings.
  deps.windows_tun_dns = std::string_view(platform::SystemTunPlatform().name) ==
                         std::string_view(platform::kWindowsTunPlatform.name);
  // The assembly keeps only the first outbound, so nothing after it is converted or checked.
  share::ConvertOptions options;
  options.max_outbounds = 1;
  options.checks_budget = checks_budget;
  deps.convert = [&core, options](std::string_view text) {
    return share::ConvertShareLinksToXrayJson(text, "", core, options);
  };
  deps.pick_interface = [] { return PickWindowsOutboundInterface(); };
  deps.getenv = [](const char* name) { return platform::EnvironmentValue(name); };
  deps.register_config = [](std::string_view config) { diagnostics::RegisterConfig(config); };
  deps.write_diagnostics = [](std::string_view source, std::string_view text) {
    diagnostics::Write(source, text);
  };
  return deps;
}

}  // namespace korvix::helper_shell
