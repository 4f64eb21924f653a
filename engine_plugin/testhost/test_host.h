// A host for the engine plug-in without any UI toolkit: a top-level window with a view, a view
// controller whose delegates see the window's messages first, and a client of the channel
// "korvix_engine" that sends encoded calls and pumps messages until the replies arrive.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/method_channel.h"
#include "toolkit/test_window.h"
#include "toolkit/view_controller.h"

namespace korvix_engine::testing {

struct Reply {
  enum class Kind { kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNotImplemented;
  korvix::toolkit::EncodableValue value;  // success value or error details
  std::string code;
  std::string message;
  bool on_platform_thread = false;
};

class TestHost {
 public:
  // Null when no window can be created.
  static std::unique_ptr<TestHost> Create();
  ~TestHost();

  // Runs the registration the way the host does: with the registrar registered under
  // "KorvixEnginePluginCApi".
  void Register(const std::function<void(KorvixDesktopPluginRegistrarRef)>& registration);

  // Sends one call; its reply lands in replies() (in arrival order) under `tag`.
  void Send(const std::string& method, const korvix::toolkit::EncodableValue& arguments,
            std::string tag = {});
  // Sends raw bytes on the channel and records the raw reply.
  void SendRaw(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* reply, bool* replied);

  // Pumps window messages until `count` replies have arrived or `limit` passes.
  bool WaitForReplies(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // One call and its reply; a reply of kind error "timeout" when none arrives in time.
  Reply Call(const std::string& method, const korvix::toolkit::EncodableValue& arguments,
             std::chrono::milliseconds limit = std::chrono::seconds(10));

  const std::vector<std::pair<std::string, Reply>>& replies() const { return replies_; }
  korvix::toolkit::TestWindow& window() { return *window_; }
  korvix::toolkit::ViewController& controller() { return *controller_; }
  // Shuts the engine down: the plug-ins are destroyed, the window stays.
  void DestroyController() { controller_.reset(); }

 private:
  TestHost() = default;
  std::unique_ptr<korvix::toolkit::TestWindow> window_;
  std::unique_ptr<korvix::toolkit::ViewController> controller_;
  std::thread::id platform_thread_;
  std::vector<std::pair<std::string, Reply>> replies_;
};

}  // namespace korvix_engine::testing
