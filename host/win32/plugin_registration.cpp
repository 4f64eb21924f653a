#include "host/win32/plugin_registration.h"

#include "engine_plugin/core/plugin_export.h"
#include "host/connectivity_channel.h"
#include "host/stand_in_add_ons.h"

namespace korvix::host {

void RegisterAllPlugins(toolkit::ViewController& engine) {
  RegisterConnectivityPlugin(engine.GetRegistrarForPlugin(kConnectivityPluginName));
  RegisterStandInAddOn(engine.GetRegistrarForPlugin(kWebViewAddOn.registration_name),
                       kWebViewAddOn);
  KorvixEnginePluginCApiRegisterWithRegistrar(
      engine.GetRegistrarHandleForPlugin("KorvixEnginePluginCApi"));
  for (const StandInAddOn& add_on :
       {kScreenInfoAddOn, kShareAddOn, kTrayAddOn, kUrlLauncherAddOn, kWindowManagerAddOn}) {
    RegisterStandInAddOn(engine.GetRegistrarForPlugin(add_on.registration_name), add_on);
  }
}

}  // namespace korvix::host
