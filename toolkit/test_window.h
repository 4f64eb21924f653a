// A top-level window holding a view, with a message pump on the calling thread: what a host
// gives the engine, small enough for tests and the test host. Windows builds use a real hidden
// Win32 window; other builds use FakeWindowMessages.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "toolkit/window_messages.h"

namespace korvix::toolkit {

class TestWindow {
 public:
  // Null when the window cannot be created (for example without a display).
  static std::unique_ptr<TestWindow> Create();
  virtual ~TestWindow() = default;

  virtual WindowHandle root() = 0;
  virtual WindowHandle view() = 0;  // a child of root()
  virtual std::shared_ptr<WindowMessages> messages() = 0;

  // Every message of the top-level window is offered to `handler` first (the view controller's
  // delegates); what it leaves unhandled goes to the window's own handling, which records the
  // messages from the application range (0x8000 and above).
  virtual void SetHandler(WindowProcDelegate handler) = 0;
  virtual std::vector<uint32_t> own_messages() = 0;

  // Dispatches messages until `done` returns true or `limit` passes; true when done.
  virtual bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) = 0;

  // Destroys the native window; later posts to it fail.
  virtual void Destroy() = 0;
};

}  // namespace korvix::toolkit
