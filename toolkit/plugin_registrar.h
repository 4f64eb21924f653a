// What a plug-in gets from the host's engine at registration.
#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/binary_messenger.h"
#include "toolkit/plugin.h"
#include "toolkit/window_messages.h"

namespace korvix::toolkit {

// Implemented by the host's engine. Every operation is virtual so that a plug-in built as its own
// library always runs the host's code for it.
class PluginRegistrar {
 public:
  virtual ~PluginRegistrar() = default;

  virtual BinaryMessenger* messenger() = 0;
  // The native window of the app's view.
  virtual WindowHandle view_window() = 0;
  // How to post to the view's windows from any thread; shared so that work outliving the engine
  // can still find out that a window is gone.
  virtual std::shared_ptr<WindowMessages> window_messages() = 0;

  // Hands a plug-in object to the registrar, which destroys it when the engine shuts down.
  virtual void AddPlugin(std::unique_ptr<Plugin> plugin) = 0;

  // Registers a delegate for every message of the top-level window; returns its id.
  virtual int32_t RegisterTopLevelWindowProcDelegate(WindowProcDelegate delegate) = 0;
  virtual void UnregisterTopLevelWindowProcDelegate(int32_t id) = 0;
};

}  // namespace korvix::toolkit
