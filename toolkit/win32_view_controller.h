// The UI toolkit's embedding on Windows, host side: the app's engine (its messenger, the plug-in
// registrars and the top-level window delegates) and the view window it draws into, with the
// next-frame callback the host shows its window from.
//
// The toolkit's renderer is not part of this build: the view produces empty frames, so a window
// that embeds it shows no app.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/view_controller.h"

namespace korvix::toolkit {

// What the engine runs: the folder holding the app's compiled code, the toolkit's assets and its
// ICU data ("data" beside the program), and the app's entry arguments (UTF-8).
struct AppDescription {
  std::wstring folder;
  std::vector<std::string> entry_arguments;
};

class Win32ViewController {
 public:
  // Creates the view (hidden, `width` x `height` physical pixels) and starts the engine on it.
  // engine() and view_window() are null when that failed.
  Win32ViewController(int width, int height, AppDescription app);
  // Shuts the engine down (its plug-ins first), then destroys the view.
  ~Win32ViewController();
  Win32ViewController(const Win32ViewController&) = delete;
  Win32ViewController& operator=(const Win32ViewController&) = delete;

  ViewController* engine() const { return engine_.get(); }
  HWND view_window() const { return view_; }
  const AppDescription& app() const { return app_; }

  // Offers one message of the top-level window to the plug-ins' delegates; a present result
  // means one of them handled it and that is its result.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam);

  // The system's fonts changed. Without the toolkit's renderer there are no font caches to drop.
  void ReloadSystemFonts() {}

  // Runs `callback` once, on this thread, when the engine has produced its next frame.
  void SetNextFrameCallback(std::function<void()> callback);
  // Asks the engine for a frame even though nothing changed.
  void ForceRedraw();

 private:
  static LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void ProduceFrame();

  AppDescription app_;
  HWND view_ = nullptr;
  std::unique_ptr<ViewController> engine_;
  std::function<void()> next_frame_;
};

// The DPI of the monitor nearest to `point`; 96 when the system cannot tell.
UINT MonitorDpiAt(POINT point);

}  // namespace korvix::toolkit
