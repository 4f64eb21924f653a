// The host of the payment notices around the app's screens: it shows queued notices as toasts,
// once per change, after the next frame, and only while the window is visible and the app is
// in the foreground; otherwise they wait in the queue for the next chance. Notices of an
// identity that has passed are dropped unseen.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/screens/payment/payment_recovery.h"
#include "app/screens/widgets/toast_queue.h"
#include "app/shell/gen/translations.h"

namespace korvix::screens {

// The application's lifecycle as the platform reports it.
enum class AppLifecycleState { resumed, inactive, hidden, paused };

struct PaymentNoticeHostDeps {
  PaymentNoticeQueue& notices;
  async::StateCell<bool>& windowVisible;
  PaymentIdentityTest identityCurrent{};
  // Runs the callback on the loop after the next frame and asks for that frame.
  std::function<void(async::Callback)> afterNextFrame{};
  // Whether the root's overlay, where the toasts are drawn, is on screen; empty: always.
  std::function<bool()> overlayReady{};
  std::function<void(CustomToast)> showToast{};
  std::function<const l10n::Translations&()> texts{};
};

class PaymentNoticeHost : public std::enable_shared_from_this<PaymentNoticeHost> {
 public:
  // Mounted at once: it listens to the queue and to the window's visibility.
  static std::shared_ptr<PaymentNoticeHost> create(PaymentNoticeHostDeps deps);
  ~PaymentNoticeHost();

  // The platform's lifecycle changes; returning to resumed schedules a showing.
  void onLifecycleChanged(AppLifecycleState state);
  // The host leaves the screen: nothing more is shown; queued notices stay.
  void unmount();

  bool mounted() const { return mounted_; }
  bool showingScheduled() const { return scheduled_; }

  // The toast of a notice: its kind and text.
  static CustomToast toastFor(const l10n::Translations& t, PaymentNoticeKind kind);

 private:
  explicit PaymentNoticeHost(PaymentNoticeHostDeps deps) : deps_(std::move(deps)) {}
  void mount();
  void schedule();
  void show();

  PaymentNoticeHostDeps deps_;
  bool mounted_ = false;
  bool scheduled_ = false;
  std::optional<AppLifecycleState> lifecycle_;
  async::Subscription queueListener_;
  async::Subscription visibilityListener_;
};

}  // namespace korvix::screens
