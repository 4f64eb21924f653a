// The only way a started app ends, and desktop notifications through the host program.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "toolkit/encodable_value.h"

namespace korvix::desktop {

struct QuitSteps {
  std::function<async::Task<bool>()> confirm;
  std::function<async::Task<void>()> destroyTray;
  std::function<async::Task<void>()> teardown;
  std::function<void()> exit;  // ends the process; does not return
};

class DesktopQuitCoordinator {
 public:
  static constexpr std::chrono::seconds kTeardownLimit{8};
  static constexpr std::chrono::seconds kTrayLimit{1};

  // The quit in flight, or a new one with these steps. A refused confirmation ends it with the
  // app still running; a later call starts over with a fresh teardown.
  async::Task<void> run(QuitSteps steps);
  bool inFlight() const { return inFlight_.has_value(); }

 private:
  static async::Task<void> runOnce(QuitSteps steps);
  std::optional<async::Task<void>> inFlight_;
  uint64_t generation_ = 0;
};

// Calls the host's "korvix/desktop_shell" channel.
using DesktopShellInvoke =
    std::function<async::Task<toolkit::EncodableValue>(std::string, toolkit::EncodableValue)>;

class DesktopUserAlert {
 public:
  // `asked` is shared by every alert of the process: permission is asked once.
  DesktopUserAlert(DesktopShellInvoke invoke, std::shared_ptr<bool> asked, std::string appName)
      : invoke_(std::move(invoke)), asked_(std::move(asked)), appName_(std::move(appName)) {}

  async::Task<void> requestPermission();
  // Title: the app name; nothing is sent when title and body are both empty. Never fails.
  async::Task<void> notify(std::string body);

 private:
  static async::Task<void> requestPermissionImpl(DesktopShellInvoke invoke,
                                                 std::shared_ptr<bool> asked);
  DesktopShellInvoke invoke_;
  std::shared_ptr<bool> asked_;
  std::string appName_;
};

}  // namespace korvix::desktop
