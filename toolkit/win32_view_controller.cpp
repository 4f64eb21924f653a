/*
 * Hosts a ViewController in a native view window and stands in for its frames. ForceRedraw posts a
 * private message; when the host's message loop dispatches it, ViewProcedure calls ProduceFrame,
 * which invalidates the view and runs the pending callback once. The window's user data links it
 * to its object and is set only while that object can take messages.
 */
#include "toolkit/win32_view_controller.h"

namespace korvix::toolkit {
namespace {

constexpr wchar_t kViewClassName[] = L"KORVIX_APP_VIEW";
// Private to the view: the engine has a frame to present.
constexpr UINT kFrameMessage = WM_APP + 0x21;

bool RegisterViewClass(WNDPROC procedure) {
  // Registration runs once and its result is kept, so `procedure` matters only on the first call.
  // A class that already exists counts as success.
  static const bool registered = [procedure] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kViewClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

GetDpiForMonitorFn DpiForMonitor() {
  // Looked up at run time because Windows before 8.1 lacks this function; null sends MonitorDpiAt
  // to its fallback. The library is never freed, so the cached pointer stays callable.
  static GetDpiForMonitorFn fn = [] {
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                  : nullptr;
  }();
  return fn;
}

}  // namespace

Win32ViewController::Win32ViewController(int width, int height, AppDescription app)
    : app_(std::move(app)) {
  if (!RegisterViewClass(&ViewProcedure)) return;
  // A hidden pop-up until the host makes it the child of its top-level window.
  view_ = CreateWindowExW(0, kViewClassName, L"", WS_POPUP | WS_CLIPCHILDREN, 0, 0, width, height,
                          nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!view_) return;
  // Set after creation, so messages sent by CreateWindowExW itself find no object and take the
  // paths that do not need one.
  SetWindowLongPtrW(view_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  engine_ = std::make_unique<ViewController>(view_, Win32WindowMessages());
}

Win32ViewController::~Win32ViewController() {
  // The engine goes first, while the view its plug-ins may use still exists. The user data is then
  // cleared so that messages sent by DestroyWindow do not reach this half-destroyed object.
  engine_.reset();
  if (view_) {
    SetWindowLongPtrW(view_, GWLP_USERDATA, 0);
    DestroyWindow(view_);
  }
}

std::optional<LRESULT> Win32ViewController::HandleTopLevelWindowProc(HWND window, UINT message,
                                                                     WPARAM wparam, LPARAM lparam) {
  if (!engine_) return std::nullopt;
  std::optional<int64_t> r = engine_->HandleTopLevelWindowProc(
      window, message, static_cast<uint64_t>(wparam), static_cast<int64_t>(lparam));
  if (!r) return std::nullopt;
  return static_cast<LRESULT>(*r);
}

void Win32ViewController::SetNextFrameCallback(std::function<void()> callback) {
  // Holds one callback: setting another before the next frame drops the earlier one.
  next_frame_ = std::move(callback);
}

void Win32ViewController::ForceRedraw() {
  if (view_) PostMessageW(view_, kFrameMessage, 0, 0);
}

void Win32ViewController::ProduceFrame() {
  // Nothing to rasterise: the frame is the view's empty background.
  InvalidateRect(view_, nullptr, FALSE);
  // Taken out before the call, so a callback that registers the next one does not have it wiped
  // afterwards.
  std::function<void()> callback = std::move(next_frame_);
  next_frame_ = nullptr;
  if (callback) callback();
}

LRESULT CALLBACK Win32ViewController::ViewProcedure(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam) {
  auto* self = reinterpret_cast<Win32ViewController*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case kFrameMessage:
      if (self) self->ProduceFrame();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // painted whole in WM_PAINT
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT.
      HDC dc = BeginPaint(window, &ps);
      FillRect(dc, &ps.rcPaint, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      EndPaint(window, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

UINT MonitorDpiAt(POINT point) {
  HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
  if (GetDpiForMonitorFn fn = DpiForMonitor(); fn && monitor) {
    UINT x = 0, y = 0;
    // At 150% scaling this gives 144. A failed call or a zero falls through to the screen's own
    // DPI, and then to 96.
    if (SUCCEEDED(fn(monitor, 0 /* effective DPI */, &x, &y)) && x) return x;
  }
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace korvix::toolkit
