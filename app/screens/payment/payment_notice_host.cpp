/*
 * Turns queued payment notices into toasts. A filled queue, the window becoming visible and a
 * return to resumed lead to schedule(), which asks for one show() after the next frame. show()
 * tests the conditions itself, since they can change before that frame; if one fails, the queue
 * stays as it is and a later trigger tries again.
 */
#include "app/screens/payment/payment_notice_host.h"

#include <utility>
#include <vector>

namespace korvix::screens {

std::shared_ptr<PaymentNoticeHost> PaymentNoticeHost::create(PaymentNoticeHostDeps deps) {
  std::shared_ptr<PaymentNoticeHost> host(new PaymentNoticeHost(std::move(deps)));
  // Mounting waits until the shared pointer owns the host, because weak_from_this() gives an empty
  // pointer inside the constructor.
  host->mount();
  return host;
}

PaymentNoticeHost::~PaymentNoticeHost() { unmount(); }

void PaymentNoticeHost::mount() {
  mounted_ = true;
  std::weak_ptr<PaymentNoticeHost> weak = weak_from_this();
  queueListener_ = deps_.notices.subscribe([weak](const std::vector<PaymentNotice>& q) {
    auto self = weak.lock();
    if (self && !q.empty()) self->schedule();
  });
  visibilityListener_ = deps_.windowVisible.subscribe([weak](const bool& visible) {
    auto self = weak.lock();
    if (self && visible) self->schedule();
  });
}

void PaymentNoticeHost::unmount() {
  mounted_ = false;
  queueListener_.cancel();
  visibilityListener_.cancel();
}

void PaymentNoticeHost::onLifecycleChanged(AppLifecycleState state) {
  lifecycle_ = state;
  if (state == AppLifecycleState::resumed) schedule();
}

void PaymentNoticeHost::schedule() {
  if (scheduled_ || !mounted_ || !deps_.afterNextFrame) return;
  scheduled_ = true;
  std::weak_ptr<PaymentNoticeHost> weak = weak_from_this();
  deps_.afterNextFrame([weak] {
    if (auto self = weak.lock()) self->show();
  });
}

void PaymentNoticeHost::show() {
  // Cleared before the early returns; otherwise one refused showing would block every later
  // schedule().
  scheduled_ = false;
  if (!mounted_) return;
  // Until the platform first reports a state, the app counts as being in the foreground.
  if (lifecycle_ && *lifecycle_ != AppLifecycleState::resumed) return;
  if (!deps_.windowVisible.value()) return;
  if (deps_.overlayReady && !deps_.overlayReady()) return;
  std::vector<PaymentNotice> taken = deps_.notices.value();
  if (taken.empty()) return;
  // Emptied before the toasts are shown, so a notice queued from a toast callback is not wiped.
  deps_.notices.set({});
  const l10n::Translations& t = deps_.texts();
  for (const PaymentNotice& n : taken) {
    if (!deps_.identityCurrent || !deps_.identityCurrent(n.generation)) continue;
    if (deps_.showToast) deps_.showToast(toastFor(t, n.kind));
  }
}

CustomToast PaymentNoticeHost::toastFor(const l10n::Translations& t, PaymentNoticeKind kind) {
  switch (kind) {
    case PaymentNoticeKind::unconfirmed:
      return {t.orderCheck().resultPending(), AlertType::info};
    case PaymentNoticeKind::queryFailed:
      return {t.orderCheck().resultQueryFailed(), AlertType::info};
    case PaymentNoticeKind::updating:
      return {t.orderCheck().entitlementsUpdating(), AlertType::info};
    case PaymentNoticeKind::applied:
      return {t.orderCheck().entitlementsApplied(), AlertType::success};
  }
  return {t.orderCheck().resultPending(), AlertType::info};
}

}  // namespace korvix::screens
