/*
 * Answers the toolkit's window queries with direct Win32 calls and hands out one shared instance
 * of that backend.
 */
#include <windows.h>

#include "toolkit/window_messages.h"

namespace korvix::toolkit {
namespace {

class Win32Messages : public WindowMessages {
 public:
  WindowHandle RootOf(WindowHandle view) override {
    HWND root = GetAncestor(static_cast<HWND>(view), GA_ROOT);
    // GetAncestor gives null for a handle that is not a window; the caller then gets its own
    // handle back.
    return root ? root : view;
  }
  bool IsWindowAlive(WindowHandle window) override {
    return window != nullptr && IsWindow(static_cast<HWND>(window));
  }
  bool PostWakeUp(WindowHandle window, uint32_t message) override {
    if (!IsWindowAlive(window)) return false;
    // Even a live window can give false here: PostMessageW fails when the target's message queue
    // is full.
    return PostMessageW(static_cast<HWND>(window), message, 0, 0) != FALSE;
  }
};

}  // namespace

std::shared_ptr<WindowMessages> Win32WindowMessages() {
  // Never freed: detached threads may still post while the process exits.
  static auto* instance = new std::shared_ptr<WindowMessages>(std::make_shared<Win32Messages>());
  return *instance;
}

}  // namespace korvix::toolkit
