// What the window and the start-up stages hand the root's parts: the loop, the window with its
// view model, dialog host and desktop window, the engine's channel and the machine's values the
// stages opened. Everything it names outlives the parts.
#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/async/qt/qt_executor.h"

class QQuickWindow;

namespace korvix::toolkit {
class BinaryMessenger;
}
namespace korvix::business {
class ConnectivityTypes;
class KorvixEnginePlatform;
}  // namespace korvix::business
namespace korvix::desktop {
class QtDesktopWindow;
}
namespace korvix::notices {
class StartNotices;
}
namespace korvix::screens {
class DialogHostVm;
}

namespace korvix::app {

class StartupVm;

// A best-effort step that failed leaves one line on the debug console; the app goes on.
std::function<void(std::exception_ptr)> swallowedFailure(
    std::function<void(const std::string&)> console, const char* what);

struct RootSeat {
  async::QtExecutor& executor;
  StartupVm& vm;
  screens::DialogHostVm& dialogs;
  desktop::QtDesktopWindow& desktop;
  // The window's owner: the root's screens end it before the view models it shows.
  std::unique_ptr<QObject>& window;
  toolkit::BinaryMessenger* messenger;
  // The engine's channel; null when the host serves none.
  std::shared_ptr<business::KorvixEnginePlatform> engine;
  business::ConnectivityTypes& connectivity;
  notices::StartNotices& notices;
  std::function<void(int code)> exitProcess;
  std::function<void(const std::string&)> debugConsole;

  QQuickWindow* rootWindow() const;
  std::function<void(std::exception_ptr)> swallowed(const char* what) const {
    return swallowedFailure(debugConsole, what);
  }
};

}  // namespace korvix::app
