// The "korvix/desktop_shell" channel: the app's way to ask the host for a desktop notification
// or an alert with a choice. Boxes are shown by a dialog service; each call is answered when its
// box closes, and no call ever fails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "korvix/platform/message_box.h"
#include "toolkit/method_channel.h"

namespace korvix::host {

inline constexpr char kDesktopShellChannel[] = "korvix/desktop_shell";

struct DialogRequest {
  std::string title;
  std::string body;
  platform::MessageBoxKind kind = platform::MessageBoxKind::kInformation;
  platform::MessageBoxButtons buttons = platform::MessageBoxButtons::kOk;
};

// Shows one box on top of all windows, owned by the host window. `done` runs once, on the host's
// thread, when the user has closed it. A service may return before the box closes (no nested
// modal loop) or only after it (the system's modal box).
class DialogService {
 public:
  virtual ~DialogService() = default;
  virtual void Show(const DialogRequest& request,
                    std::function<void(platform::MessageBoxResult)> done) = 0;
};

// The system's own message box (Windows), owned by `owner`.
std::unique_ptr<DialogService> NewSystemDialogService(uintptr_t owner);

// The text value of `key` in a map of arguments; empty when absent, not a text, or the arguments
// are not a map.
std::string GetShellStringArg(const toolkit::EncodableValue& arguments, const std::string& key);

// The reply of "alert" for the way its box was closed.
std::string DesktopShellAlertReply(platform::MessageBoxResult result,
                                   const std::string& primary_action,
                                   const std::string& secondary_action);

void HandleDesktopShellCall(DialogService& dialogs, const toolkit::MethodCall& call,
                            std::unique_ptr<toolkit::MethodResult> result);

// Serves the channel on `messenger` with `dialogs` until the handler is removed.
void RegisterDesktopShellChannel(toolkit::BinaryMessenger* messenger,
                                 std::shared_ptr<DialogService> dialogs);

}  // namespace korvix::host
