/*
 * Connects plug-ins to one view: channel messages go through EngineMessenger to the handler
 * registered by name, and window messages go through the delegate list. Plug-ins reach both
 * through their Registrar, which forwards to the controller that owns it. The handler map is
 * guarded by a mutex, whereas the delegate and registrar lists have no lock and rely on being used
 * from one thread.
 */
#include "toolkit/view_controller.h"

#include <mutex>

namespace korvix::toolkit {
namespace {

class EngineMessenger : public BinaryMessenger {
 public:
  void Send(const std::string& channel, const uint8_t* message, size_t size,
            BinaryReply reply) const override {
    std::shared_ptr<BinaryMessageHandler> handler;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = handlers_.find(channel);
      if (it != handlers_.end()) handler = it->second;
    }
    if (!handler) {
      // The sender still gets an answer, an empty one, instead of waiting for a reply that would
      // not come.
      if (reply) reply({});
      return;
    }
    // The handler is called through its own reference, so it may replace itself meanwhile.
    (*handler)(message, size, std::move(reply));
  }

  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    // Declared before the lock so that it is destroyed after the unlock. A handler's captured
    // objects may call the messenger as they go away, which would deadlock on this non-recursive
    // mutex.
    std::shared_ptr<BinaryMessageHandler> old;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = handlers_.find(channel);
    if (it != handlers_.end()) old = std::move(it->second);
    if (handler) {
      handlers_[channel] = std::make_shared<BinaryMessageHandler>(std::move(handler));
    } else if (it != handlers_.end()) {
      handlers_.erase(it);
    }
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<BinaryMessageHandler>> handlers_;
};

}  // namespace

class ViewController::Registrar : public PluginRegistrar {
 public:
  explicit Registrar(ViewController* owner) : owner_(owner) {}
  ~Registrar() override {
    while (!plugins_.empty()) plugins_.pop_back();  // reverse order of registration
  }

  BinaryMessenger* messenger() override { return owner_->engine_messenger(); }
  WindowHandle view_window() override { return owner_->view_window(); }
  std::shared_ptr<WindowMessages> window_messages() override { return owner_->messages_; }
  void AddPlugin(std::unique_ptr<Plugin> plugin) override {
    if (plugin) plugins_.push_back(std::move(plugin));
  }
  int32_t RegisterTopLevelWindowProcDelegate(WindowProcDelegate delegate) override {
    return owner_->AddDelegate(std::move(delegate));
  }
  void UnregisterTopLevelWindowProcDelegate(int32_t id) override { owner_->RemoveDelegate(id); }

 private:
  // Not owned. The controller destroys its registrars in its destructor, so this stays valid while
  // plug-ins unregister their delegates.
  ViewController* owner_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

ViewController::ViewController(WindowHandle view_window, std::shared_ptr<WindowMessages> messages)
    : view_window_(view_window),
      messages_(std::move(messages)),
      messenger_(std::make_unique<EngineMessenger>()) {}

ViewController::~ViewController() {
  while (!registrars_.empty()) registrars_.pop_back();
}

BinaryMessenger* ViewController::engine_messenger() { return messenger_.get(); }

PluginRegistrar* ViewController::GetRegistrarForPlugin(const std::string& plugin_name) {
  for (auto& [name, r] : registrars_) {
    if (name == plugin_name) return r.get();
  }
  // The vector may reallocate, but it holds pointers, so registrars handed out earlier stay where
  // they are.
  registrars_.emplace_back(plugin_name, std::make_unique<Registrar>(this));
  return registrars_.back().second.get();
}

int32_t ViewController::AddDelegate(WindowProcDelegate delegate) {
  int32_t id = next_delegate_id_++;
  delegates_.emplace_back(id, std::make_shared<WindowProcDelegate>(std::move(delegate)));
  return id;
}

void ViewController::RemoveDelegate(int32_t id) {
  for (auto it = delegates_.begin(); it != delegates_.end(); ++it) {
    if (it->first == id) {
      delegates_.erase(it);
      return;
    }
  }
}

std::optional<int64_t> ViewController::HandleTopLevelWindowProc(WindowHandle window,
                                                                uint32_t message, uint64_t wparam,
                                                                int64_t lparam) {
  // A delegate may unregister itself or others while it runs; iterate over a snapshot.
  auto snapshot = delegates_;
  // The snapshot shares ownership of each function, so one that removes itself is not destroyed
  // while running. A delegate removed during the pass is still called in it, and one added waits
  // for the next message.
  for (auto& [id, d] : snapshot) {
    // Calling an empty std::function would throw.
    if (!*d) continue;
    if (auto r = (*d)(window, message, wparam, lparam)) return r;
  }
  return std::nullopt;
}

}  // namespace korvix::toolkit
