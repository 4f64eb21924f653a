/*
 * Turns each desktop shell call into a dialog request and replies from the callback that learns
 * how the box was closed. A permission request is answered at once without a box, a notification
 * shows an information box, and an alert shows a warning box whose result is mapped to one of the
 * caller's action names. The callback holds the reply object, so the same code serves a dialog
 * service that blocks and one that returns while the box is still open.
 */
#include "host/desktop_shell_channel.h"

namespace korvix::host {
namespace {

using platform::MessageBoxButtons;
using platform::MessageBoxKind;
using platform::MessageBoxResult;

// The message box call returns its result directly, so `done` has already run, and the reply has
// gone out, by the time Show returns.
class SystemDialogService : public DialogService {
 public:
  explicit SystemDialogService(uintptr_t owner) : owner_(owner) {}
  void Show(const DialogRequest& request, std::function<void(MessageBoxResult)> done) override {
    done(platform::ShowSystemMessageBox(owner_, request.title, request.body, request.kind,
                                        request.buttons));
  }

 private:
  uintptr_t owner_;
};

}  // namespace

std::unique_ptr<DialogService> NewSystemDialogService(uintptr_t owner) {
  return std::make_unique<SystemDialogService>(owner);
}

// A missing key, a value of another type and an empty text look the same to callers, which need to
// test only for empty().
std::string GetShellStringArg(const toolkit::EncodableValue& arguments, const std::string& key) {
  const auto* map = arguments.GetIf<toolkit::EncodableMap>();
  if (!map) return {};
  auto it = map->find(toolkit::EncodableValue(key));
  if (it == map->end()) return {};
  const auto* text = it->second.GetIf<std::string>();
  return text ? *text : std::string();
}

// The reply is never empty: kCancel gives "stay" for a secondary action "stay", but "dismiss" for
// an empty one. kOther gives "dismiss" whatever the actions are.
std::string DesktopShellAlertReply(MessageBoxResult result, const std::string& primary_action,
                                   const std::string& secondary_action) {
  switch (result) {
    case MessageBoxResult::kOk:
      return primary_action.empty() ? "dismiss" : primary_action;
    case MessageBoxResult::kCancel:
      return secondary_action.empty() ? "dismiss" : secondary_action;
    case MessageBoxResult::kOther:
      break;
  }
  return "dismiss";
}

void HandleDesktopShellCall(DialogService& dialogs, const toolkit::MethodCall& call,
                            std::unique_ptr<toolkit::MethodResult> result) {
  const toolkit::EncodableValue& args = call.arguments;
  if (call.method == "requestNotificationPermission") {
    result->Success();  // the desktop needs no permission for these boxes
    return;
  }
  if (call.method == "notify") {
    DialogRequest req{GetShellStringArg(args, "title"), GetShellStringArg(args, "body"),
                      MessageBoxKind::kInformation, MessageBoxButtons::kOk};
    // std::function needs a copyable callable, which a captured unique_ptr would prevent. Shared
    // ownership also keeps the reply alive when Show returns before the box closes.
    std::shared_ptr<toolkit::MethodResult> reply(std::move(result));
    dialogs.Show(req, [reply](MessageBoxResult) { reply->Success(); });
    return;
  }
  if (call.method == "alert") {
    std::string primary = GetShellStringArg(args, "primaryAction");
    std::string secondary = GetShellStringArg(args, "secondaryAction");
    // The labels do not change the buttons' texts; a secondary label only decides whether
    // Cancel is offered.
    bool with_cancel = !secondary.empty() && !GetShellStringArg(args, "secondaryLabel").empty();
    DialogRequest req{GetShellStringArg(args, "title"), GetShellStringArg(args, "body"),
                      MessageBoxKind::kWarning,
                      with_cancel ? MessageBoxButtons::kOkCancel : MessageBoxButtons::kOk};
    std::shared_ptr<toolkit::MethodResult> reply(std::move(result));
    // The action names are captured as copies, because the call and its arguments may be gone when
    // the box closes.
    dialogs.Show(req, [reply, primary, secondary, with_cancel](MessageBoxResult r) {
      // Without a Cancel button every way of closing the box counts as OK.
      if (!with_cancel) r = MessageBoxResult::kOk;
      reply->Success(toolkit::EncodableValue(DesktopShellAlertReply(r, primary, secondary)));
    });
    return;
  }
  result->NotImplemented();
}

void RegisterDesktopShellChannel(toolkit::BinaryMessenger* messenger,
                                 std::shared_ptr<DialogService> dialogs) {
  toolkit::MethodChannel channel(messenger, kDesktopShellChannel);
  // The handler holds its own share of the dialog service, so the service stays alive as long as
  // the handler does; `channel` itself ends with this function.
  channel.SetMethodCallHandler(
      [dialogs](const toolkit::MethodCall& call, std::unique_ptr<toolkit::MethodResult> result) {
        HandleDesktopShellCall(*dialogs, call, std::move(result));
      });
}

}  // namespace korvix::host
