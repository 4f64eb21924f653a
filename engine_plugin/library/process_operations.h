// The operations of this process, shared by the plug-in and its request threads. Allocated once
// and never freed, so that a request still running at exit never meets a destroyed object.
#pragma once

#include <memory>

#include "engine_plugin/operations/plugin_operations.h"

namespace korvix_engine {

std::shared_ptr<PluginOperations> ProcessOperations();

}  // namespace korvix_engine
