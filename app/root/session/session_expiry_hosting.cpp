/*
 * Connects the session expiry to the app's dialog host. Each dialog opened there, apart from the
 * expired one, sits in the pop-up registry until it has gone, and the expiry's wishes for frames
 * and dialogs are passed to the host or to functions the app supplied. The hosting creates its
 * AuthSessionHost last, over the registry's observer and the UI, so it is also the first of them
 * to be destroyed.
 */
#include "app/root/session/session_expiry_hosting.h"

#include <QQuickWindow>
#include <QUrl>
#include <map>
#include <utility>

#include "app/root/session/shell_session_vm.h"

namespace korvix::app {

using async::Task;

// ------------------------------------------------------------------ bridge

struct DialogPopupBridge::Registrations {
  std::map<std::uint64_t, business::PopupRegistry::Registration> open;
  std::uint64_t next = 1;
};

DialogPopupBridge::DialogPopupBridge(screens::DialogHostVm& host, business::PopupRegistry& registry)
    : host_(host), registrations_(std::make_shared<Registrations>()) {
  // Held weakly because the host keeps the listener and its close callbacks, which must not extend
  // the registrations' life.
  std::weak_ptr<Registrations> weak = registrations_;
  host_.setOpenListener([weak, &registry](const std::string& routeName, std::function<void()> close,
                                          Task<void> closed) -> std::function<void()> {
    auto regs = weak.lock();
    if (!regs || routeName == kSessionExpiredRoute) return nullptr;
    const std::uint64_t key = regs->next++;
    regs->open.emplace(key, registry.add(routeName, std::move(close), std::move(closed)));
    // The host runs this once the dialog has gone, which may be after the bridge.
    return [weak, key] {
      if (auto r = weak.lock()) r->open.erase(key);
    };
  });
}

// The listener refers to the registry, so it is removed before the bridge's own members go.
DialogPopupBridge::~DialogPopupBridge() { host_.setOpenListener(nullptr); }

// ------------------------------------------------------------------ UI

QtSessionExpiryUi::QtSessionExpiryUi(QtSessionExpiryUiDeps deps) : deps_(std::move(deps)) {}

QtSessionExpiryUi::~QtSessionExpiryUi() {
  // The pointer clears itself when the dialog's object is deleted, so a dialog that has already
  // gone is skipped.
  if (shown_) shown_->close();
}

void QtSessionExpiryUi::afterNextFrame(std::function<void()> fn) {
  if (deps_.afterNextFrame && fn) deps_.afterNextFrame(async::Callback(std::move(fn)));
}

bool QtSessionExpiryUi::overlayMounted() const {
  return deps_.overlayMounted && deps_.overlayMounted();
}

namespace {

// A dialog closed with none gives an invalid value, which counts as false. The task is taken by
// value so that it lives through the wait.
Task<bool> closedWithTrue(Task<QVariant> shown) {
  const QVariant value = co_await shown;
  co_return value.isValid() && value.toBool();
}

}  // namespace

Task<bool> QtSessionExpiryUi::showExpiredDialog(
    std::shared_ptr<business::ExpiredDialogModel> model) {
  auto vm = std::make_unique<ExpiredDialogVm>(std::move(model));
  // Noted before the next statement moves ownership to the dialog host.
  shown_ = vm.get();
  Task<QVariant> shown =
      deps_.dialogs.show(QUrl(QString::fromLatin1(kExpiredDialogQml)), std::move(vm),
                         screens::DialogHostVm::Options().forced(kSessionExpiredRoute));
  return closedWithTrue(std::move(shown));
}

Task<void> QtSessionExpiryUi::showSignInDialog() {
  if (!deps_.showSignInDialog) return Task<void>::completed();
  return deps_.showSignInDialog();
}

// ------------------------------------------------------------------ hosting

SessionExpiryHosting::SessionExpiryHosting(SessionExpiryHostingDeps deps)
    : bridge_(deps.ui.dialogs, registry_), ui_(std::move(deps.ui)) {
  // Only deps.ui has been moved from by now; the other members are still intact.
  host_ = std::make_unique<business::AuthSessionHost>(deps.flags, deps.coordinator, deps.session,
                                                      observer_, ui_, std::move(deps.debugLog));
}

SessionExpiryHosting::~SessionExpiryHosting() = default;

std::unique_ptr<SessionExpiryHosting> makeSessionExpiryHosting(SessionExpiryHostingDeps deps) {
  return std::make_unique<SessionExpiryHosting>(std::move(deps));
}

}  // namespace korvix::app
