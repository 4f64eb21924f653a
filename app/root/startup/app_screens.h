// The account, store and drawer screens over the app's container: what the home page, the
// drawer and the root window open, each through the root's dialog host, with the app's toasts.
// It also owns what the payment screens share for the whole run: the payment page's poll, the
// background payment recovery and its notices.
#pragma once

#include <functional>
#include <memory>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/business/repositories/repositories.h"
#include "app/screens/auth/account_dialogs.h"
#include "app/screens/home/notify_pop.h"
#include "app/screens/payment/order_pay_poller.h"
#include "app/screens/payment/pay_types.h"
#include "app/screens/payment/payment_recovery.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/toast_queue.h"
#include "app/root/providers/app_providers.h"

class QObject;

namespace korvix::screens {
class PayBrowserPlatform;
class PaymentNoticeHostVm;
}  // namespace korvix::screens

namespace korvix::app {

// The account dialogs read the current texts through it, the log-out sequence acts on the
// session and the connection through it.
class AppScreens final : private screens::AuthTexts, private screens::LogOutSession {
 public:
  struct Deps {
    providers::AppProviders& providers;
    screens::DialogHostVm& dialogs;
    screens::ToastQueue& toasts;
    // Whether the window is on screen (the desktop shell's state).
    async::StateCell<bool>& windowVisible;
    std::function<void(async::Callback)> afterNextFrame;
    // Whether the home page, the screen the flows start from, is still there.
    std::function<bool()> homeMounted;
  };

  explicit AppScreens(Deps deps);
  ~AppScreens();
  AppScreens(const AppScreens&) = delete;
  AppScreens& operator=(const AppScreens&) = delete;

  // The home page's actions.
  async::Task<void> signIn();
  async::Task<void> openPremiumSheet();
  async::Task<void> showUpgrade(business::AppUpgradeInfo info);
  void openNoticeDetail(const screens::HomeNotice& notice);
  void nudgePayPoll();

  // The drawer's screens.
  async::Task<void> openVersionInfo();
  async::Task<void> openFeedback();
  async::Task<void> openChangePassword();
  async::Task<void> logOut();
  async::Task<void> openPaymentRecords();
  async::Task<void> openNotifications();

  // The root window's payment notices, drawn over every screen.
  screens::PaymentNoticeHostVm* paymentNotices() const;
  // Ends the background work; called before the container goes.
  void dispose();

 private:
  async::Task<screens::PayAwaitOutcome> presentPay(std::int64_t generation, std::string orderNo,
                                                   std::string payUrl);
  const l10n::Translations& current() const override;
  std::int64_t credentialGeneration() const override;
  shell::ShellConnectionState connection() const override;
  async::Task<void> disconnect() override;
  async::Task<void> signOutToGuest(std::int64_t expectedCredentialGeneration) override;

  Deps d_;
  // The account dialogs' session actions.
  screens::SessionAuthServices accountActions_;
  business::OrderRepository orders_;
  business::PlansRepository plans_;
  screens::ActiveOrderPayPoll activePoll_;
  screens::PaymentNoticeQueue notices_;
  screens::PaymentRecoveryProvider recovery_;
  std::unique_ptr<screens::PayBrowserPlatform> browser_;
  std::unique_ptr<screens::PaymentNoticeHostVm> noticeVm_;
  bool disposed_ = false;
  // Completes (broken) when the screens go with the home page: flows started from it stop.
  async::Promise<void> gone_;
};

}  // namespace korvix::app
