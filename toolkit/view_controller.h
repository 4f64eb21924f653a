// The host's engine: one view, its messenger, and the registrars of the plug-ins.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/binary_messenger.h"
#include "toolkit/c_api.h"
#include "toolkit/plugin_registrar.h"
#include "toolkit/window_messages.h"

namespace korvix::toolkit {

class ViewController {
 public:
  ViewController(WindowHandle view_window, std::shared_ptr<WindowMessages> messages);
  // Destroys the plug-ins (latest registrar first, each registrar's plug-ins in reverse order),
  // then the messenger.
  ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  BinaryMessenger* engine_messenger();
  WindowHandle view_window() const { return view_window_; }
  const std::shared_ptr<WindowMessages>& window_messages() const { return messages_; }

  // The registrar for `plugin_name`, created on first use; owned by the controller.
  PluginRegistrar* GetRegistrarForPlugin(const std::string& plugin_name);
  KorvixDesktopPluginRegistrarRef GetRegistrarHandleForPlugin(const std::string& plugin_name) {
    return HandleOfRegistrar(GetRegistrarForPlugin(plugin_name));
  }

  // Offers one message of the top-level window to the registered delegates in registration
  // order; the first present result ends the search. Platform thread.
  std::optional<int64_t> HandleTopLevelWindowProc(WindowHandle window, uint32_t message,
                                                  uint64_t wparam, int64_t lparam);

  size_t delegate_count() const { return delegates_.size(); }
  // The names of the registrars handed out so far, in the order they were first asked for.
  std::vector<std::string> registrar_names() const {
    std::vector<std::string> names;
    for (const auto& entry : registrars_) names.push_back(entry.first);
    return names;
  }

  class Registrar;  // the PluginRegistrar implementation

 private:
  friend class Registrar;
  int32_t AddDelegate(WindowProcDelegate delegate);
  void RemoveDelegate(int32_t id);

  WindowHandle view_window_;
  std::shared_ptr<WindowMessages> messages_;
  std::unique_ptr<BinaryMessenger> messenger_;
  int32_t next_delegate_id_ = 1;
  std::vector<std::pair<int32_t, std::shared_ptr<WindowProcDelegate>>> delegates_;
  // Declared last: plug-ins are destroyed while the messenger and the delegate list still exist.
  std::vector<std::pair<std::string, std::unique_ptr<Registrar>>> registrars_;
};

}  // namespace korvix::toolkit
