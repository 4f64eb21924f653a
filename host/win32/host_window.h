// The host program's top-level window on Windows: the UI toolkit's view controller (the app's
// engine and the view it draws into), the eight plug-ins, the desktop-shell channel, and the
// hand-over of every top-level window message to the plug-ins' delegates. It stays hidden until
// the engine's first frame.
#pragma once

#include <memory>

#include "host/desktop_shell_channel.h"
#include "host/win32/win32_window.h"
#include "toolkit/win32_view_controller.h"

namespace korvix::host {

class HostWindow : public Win32Window {
 public:
  explicit HostWindow(toolkit::AppDescription app);
  ~HostWindow() override;

  // The engine's controller while the window exists; null before and after.
  toolkit::Win32ViewController* view_controller() const { return view_controller_.get(); }

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
  bool OnWindowCreated() override;
  void OnWindowDestroyed() override;

 private:
  toolkit::AppDescription app_;
  std::unique_ptr<toolkit::Win32ViewController> view_controller_;
  // The desktop-shell channel's boxes, owned by this window.
  std::shared_ptr<DialogService> desktop_shell_dialogs_;
};

}  // namespace korvix::host
