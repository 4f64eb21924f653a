// The app's entry point as the host program calls it: the app builds its composition root on the
// host's QML engine and loads its root window there. The app reaches native code only through
// the messenger's method channels.
#pragma once

#include <memory>
#include <string>
#include <vector>

class QQmlEngine;
class QQuickWindow;

namespace korvix::toolkit {
class BinaryMessenger;
}

namespace korvix::app {

struct AppHostContext {
  // The engine's messenger: "korvix_engine" and "korvix/desktop_shell" are served on it.
  toolkit::BinaryMessenger* messenger = nullptr;
  std::vector<std::string> arguments;  // the entry arguments, without the program name
};

class AppInstance {
 public:
  virtual ~AppInstance() = default;
  // The app's top-level window once its root exists; null before.
  virtual QQuickWindow* rootWindow() const = 0;
};

// Starts the app in `engine`. Null when the root could not be created.
std::unique_ptr<AppInstance> StartApp(QQmlEngine& engine, const AppHostContext& context);

}  // namespace korvix::app
