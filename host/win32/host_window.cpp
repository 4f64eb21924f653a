/*
 * Ties the engine's life to the native window: the controller is built once the window exists,
 * since it takes its size from the client area, and dropped when the window goes. Plug-ins
 * register before the view is attached, and the shell channel needs both the engine's messenger
 * and the window's handle. Messages go to the controller first and reach Win32Window only when no
 * delegate returns a result.
 */
#include "host/win32/host_window.h"

#include "host/win32/plugin_registration.h"

namespace korvix::host {

HostWindow::HostWindow(toolkit::AppDescription app) : app_(std::move(app)) {}

// The base destructor cannot reach this class's OnWindowDestroyed any more, so the engine ends
// here. The handler is cleared first, while the messenger still exists.
HostWindow::~HostWindow() {
  if (view_controller_ && view_controller_->engine()) {
    toolkit::MethodChannel(view_controller_->engine()->engine_messenger(), kDesktopShellChannel)
        .SetMethodCallHandler(nullptr);
  }
  desktop_shell_dialogs_.reset();
  view_controller_.reset();
}

bool HostWindow::OnWindowCreated() {
  const RECT frame = ClientRect();
  view_controller_ = std::make_unique<toolkit::Win32ViewController>(frame.right - frame.left,
                                                                    frame.bottom - frame.top, app_);
  if (!view_controller_->engine() || !view_controller_->view_window()) return false;
  RegisterAllPlugins(*view_controller_->engine());
  AttachChildView(view_controller_->view_window());

  desktop_shell_dialogs_ = NewSystemDialogService(reinterpret_cast<uintptr_t>(Handle()));
  RegisterDesktopShellChannel(view_controller_->engine()->engine_messenger(),
                              desktop_shell_dialogs_);

  // Hidden until the engine has drawn its first frame.
  view_controller_->SetNextFrameCallback([this] { ShowNormal(); });
  view_controller_->ForceRedraw();
  return true;
}

void HostWindow::OnWindowDestroyed() { view_controller_.reset(); }

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) noexcept {
  // The plug-ins' top-level window delegates come first: the engine plug-in delivers its replies
  // this way.
  if (view_controller_) {
    if (std::optional<LRESULT> result =
            view_controller_->HandleTopLevelWindowProc(window, message, wparam, lparam)) {
      return *result;
    }
  }
  // Not a final answer: the message still goes on to the base class.
  if (message == WM_FONTCHANGE && view_controller_) view_controller_->ReloadSystemFonts();
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

}  // namespace korvix::host
