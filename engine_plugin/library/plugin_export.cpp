/*
 * Gives the plug-in a C entry point that unwraps the registrar handle and registers the plug-in
 * with a dispatcher over this process's shared operations.
 */
#include "engine_plugin/core/plugin_export.h"

#include "engine_plugin/core/korvix_engine_plugin.h"
#include "engine_plugin/dispatch/dispatch.h"
#include "engine_plugin/library/process_operations.h"

extern "C" void KorvixEnginePluginCApiRegisterWithRegistrar(
    KorvixDesktopPluginRegistrarRef registrar) {
  korvix_engine::KorvixEnginePlugin::RegisterWithRegistrar(
      korvix::toolkit::RegistrarFromHandle(registrar),
      korvix_engine::MakeDispatcher(korvix_engine::ProcessOperations()));
}
