// The session expiry over the app's Qt layer: the expired dialog shown through the dialog host,
// the host's dialogs kept in the expiry's list of open pop-ups, and one object that owns the
// whole arrangement for the app's root.
//
// - DialogPopupBridge: every dialog the host shows is registered in a PopupRegistry while it is
//   open, so the sweep of the old session's pop-ups closes it (the expired dialog itself stays
//   out of the list: it is what the sweep makes room for).
// - QtSessionExpiryUi: what the expiry needs of the UI, over the dialog host, the toast queue,
//   the window's frames and two functions of the app (the sign-in dialog, the current texts).
// - SessionExpiryHosting: the registry, the observer, the bridge, the UI and the AuthSessionHost.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/async/task.h"
#include "app/business/expiry/auth_session_coordinator.h"
#include "app/business/expiry/session_expiry_ui.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/toast_queue.h"
#include "app/screens/widgets/widgets_vm.h"
#include "app/business/shell_session/shell_session_controller.h"

class QQuickWindow;

namespace korvix::app {

class ExpiredDialogVm;

inline constexpr char kExpiredDialogQml[] = "qrc:/Korvix/Session/ExpiredDialog.qml";
// The expired dialog's route name in the dialog host.
inline constexpr char kSessionExpiredRoute[] = "korvix.system.session_expired";

class DialogPopupBridge {
 public:
  // Both must outlive the bridge; the host's listener is taken over for its life.
  DialogPopupBridge(screens::DialogHostVm& host, business::PopupRegistry& registry);
  ~DialogPopupBridge();
  DialogPopupBridge(const DialogPopupBridge&) = delete;
  DialogPopupBridge& operator=(const DialogPopupBridge&) = delete;

 private:
  struct Registrations;
  screens::DialogHostVm& host_;
  std::shared_ptr<Registrations> registrations_;
};

struct QtSessionExpiryUiDeps {
  screens::DialogHostVm& dialogs;
  screens::ToastQueue& toasts;
  // Runs the function once the window has drawn its next frame (afterNextFrameOf).
  std::function<void(async::Callback)> afterNextFrame;
  // The window exists and shows the root, whose layer draws the host's dialogs.
  std::function<bool()> overlayMounted;
  // The sign-in dialog flow; its result is not used.
  std::function<async::Task<void>()> showSignInDialog;
  // The app's current texts are the Simplified Chinese ones.
  std::function<bool()> chineseTexts;
};

class QtSessionExpiryUi final : public business::SessionExpiryUi {
 public:
  explicit QtSessionExpiryUi(QtSessionExpiryUiDeps deps);
  // An expired dialog still on screen closes with none.
  ~QtSessionExpiryUi() override;
  QtSessionExpiryUi(const QtSessionExpiryUi&) = delete;
  QtSessionExpiryUi& operator=(const QtSessionExpiryUi&) = delete;

  void dismissAllToasts() override { deps_.toasts.dismissAll(); }
  void afterNextFrame(std::function<void()> fn) override;
  bool overlayMounted() const override;
  // Not dismissible by a tap outside or the escape key, and never closed by the pop-up sweep.
  async::Task<bool> showExpiredDialog(std::shared_ptr<business::ExpiredDialogModel> model) override;
  async::Task<void> showSignInDialog() override;
  bool chineseTexts() const override { return deps_.chineseTexts && deps_.chineseTexts(); }

 private:
  QtSessionExpiryUiDeps deps_;
  QPointer<ExpiredDialogVm> shown_;
};

struct SessionExpiryHostingDeps {
  business::AuthSessionFlags& flags;
  business::AuthSessionCoordinator& coordinator;
  business::ShellSessionController& session;
  QtSessionExpiryUiDeps ui;
  // The recovery's debug lines (failure codes and types only); may be empty.
  business::ExpiredDialogModel::DebugLog debugLog;
};

class SessionExpiryHosting {
 public:
  // Everything the deps name must outlive the hosting.
  explicit SessionExpiryHosting(SessionExpiryHostingDeps deps);
  ~SessionExpiryHosting();
  SessionExpiryHosting(const SessionExpiryHosting&) = delete;
  SessionExpiryHosting& operator=(const SessionExpiryHosting&) = delete;

  business::PopupRegistry& popups() { return registry_; }
  business::AuthSessionHost& host() { return *host_; }

 private:
  business::PopupRegistry registry_;
  business::SessionModalObserver observer_{registry_};
  DialogPopupBridge bridge_;
  QtSessionExpiryUi ui_;
  std::unique_ptr<business::AuthSessionHost> host_;
};

std::unique_ptr<SessionExpiryHosting> makeSessionExpiryHosting(SessionExpiryHostingDeps deps);

}  // namespace korvix::app
