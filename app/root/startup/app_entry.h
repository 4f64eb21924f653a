// The app's entry point as the host program calls it: the app builds its composition root on the
// host's QML engine and loads its root window there. The app reaches native code only through
// the messenger's method channels.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/business/api/api_types.h"
#include "app/shell/l10n/app_locale.h"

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
  // A second start asked for the window: shown, focused and back in the task bar.
  virtual void showWindow() = 0;
};

// What a test may set in place of the machine's own values.
struct AppStartOptions {
  // The folder of the preference file; empty: the app data folder.
  std::string preferencesFolder;
  // The system's preferred locales; none: the system's.
  std::optional<std::vector<l10n::SystemLocale>> systemLocales;
  // The API requests' sender; empty: the physical-network sender over the engine.
  std::function<business::RequestSender(std::shared_ptr<business::ApiTransportLabel>)>
      requestSender;
  // The API's base URL ("https://.../v1/"); empty: the build's.
  std::string apiBaseUrl;
  // Ends the process with the code; empty: the event loop ends with it.
  std::function<void(int code)> exitProcess;
  // The debug console's lines; empty: the standard error stream.
  std::function<void(const std::string& line)> debugConsole;
};

// What the app needs of the process before its QApplication exists (the embedded payment page's
// browser); the host calls it first.
void PrepareAppBeforeApplication();

// Starts the app in `engine`: the window shows the splash at once and the start-up runs on the
// event loop. Null when the window could not be created.
std::unique_ptr<AppInstance> StartApp(QQmlEngine& engine, const AppHostContext& context);
std::unique_ptr<AppInstance> StartApp(QQmlEngine& engine, const AppHostContext& context,
                                      AppStartOptions options);

}  // namespace korvix::app
