/*
 * Opens the app's dialogs and payment pages from the services in the container. An opening method
 * typically bundles callbacks over those services, hands them with the dialog host to a screens
 * function, and waits for the dialog to end. Payments started from the premium sheet or the
 * payment records meet in presentPay, whose poll is shared with the recovery and the nudge. Many
 * callbacks capture this object or the container by reference, so both must outlive the dialogs
 * that hold them. PrepareAppBeforeApplication has to run before an AppScreens is constructed,
 * because the constructor reads the flag it sets.
 */
#include "app/root/startup/app_screens.h"

#include <QObject>

#include "app/business/physical_http/web_resource.h"
#include "app/business/session/session_transactions.h"
#include "app/screens/about/qml/version_info_vm.h"
#include "app/screens/auth/qml/auth_dialogs_vm.h"
#include "app/screens/feedback/qml/feedback_vm.h"
#include "app/screens/notification/notification_vm.h"
#include "app/screens/payment/pay_flow.h"
#include "app/screens/payment/qml/payment_notice_host_vm.h"
#include "app/screens/payweb/pay_web_vm.h"
#include "app/screens/premium/premium_entry.h"
#include "app/screens/upgrade/qml/upgrade_dialog_vm.h"
#include "app/root/home/home_wiring.h"
#include "app/root/startup/app_entry.h"

#ifdef KORVIX_PAY_WEBENGINE
#include <unistd.h>

#include "app/screens/payweb/pay_browser_module.h"
#endif

namespace korvix::app {

namespace {

// Whether the payment page's embedded browser was made ready for this process.
bool payBrowserReady = false;

}  // namespace

// Leaves payBrowserReady false when built without the web engine or started as root; the
// constructor then creates no browser and presentPay falls back to noPayBrowser().
void PrepareAppBeforeApplication() {
#ifdef KORVIX_PAY_WEBENGINE
  // The browser's sandbox does not run as root, and the page is never shown unsandboxed: a
  // program started as root opens the payment page in the system's browser instead.
  // The browser itself is loaded from its module when the page first needs it.
  if (geteuid() == 0) return;
  // The flag is set after this call returns, so an exception here leaves it false and no browser
  // is created later.
  screens::preparePayBrowserModule();
  payBrowserReady = true;
#endif
}

namespace {

// Failures of a screen that nobody awaits have been shown by the screen itself.
void detachQuietly(async::Task<void> task) {
  // The empty handler drops the exception, so use this for tasks whose screen has already told the
  // user. Awaited flows in this class pass their failure to the caller instead.
  async::detach(std::move(task), [](std::exception_ptr) {});
}

}  // namespace

// Members are initialised in the header's declaration order, not the order of this list. d_ must
// stay first because the others read the container through it, and notices_ must stay above
// recovery_, which is given the queue. The argument has been moved from by then, so use d_ and not
// deps.
AppScreens::AppScreens(Deps deps)
    : d_(std::move(deps)),
      accountActions_(d_.providers.sessionController(), d_.providers.accountRepository()),
      orders_(d_.providers.korvixHttp()),
      plans_(d_.providers.korvixHttp()),
      recovery_(screens::PaymentRecoveryProvider::Deps{
          d_.providers.executor(), business::SessionTransactions::of(d_.providers.tokenStore()),
          d_.providers.sessionController(), d_.providers.accountRepository(), notices_}) {
#ifdef KORVIX_PAY_WEBENGINE
  // A null browser_ is a normal state, which presentPay tests each time it shows the payment page.
  if (payBrowserReady) {
    browser_ = std::make_unique<screens::LoadedPayBrowser>(screens::payBrowserModuleBesideProgram(),
                                                           d_.providers.executor());
  }
#endif
  providers::AppProviders& p = d_.providers;
  // The host gets the same notice queue as recovery_ and an identity test from it, so it is built
  // once both exist. noticeVm_ is also declared after them and is therefore destroyed before them.
  screens::PaymentNoticeHostDeps nd{notices_, d_.windowVisible, recovery_.identityTest()};
  nd.afterNextFrame = d_.afterNextFrame;
  nd.showToast = [this](screens::CustomToast t) { d_.toasts.show(std::move(t)); };
  // The texts are asked for at each call, so the host is not tied to the translations in use when
  // it was built.
  nd.texts = [&p]() -> const l10n::Translations& { return p.translations(); };
  noticeVm_ = std::make_unique<screens::PaymentNoticeHostVm>(std::move(nd));
}

AppScreens::~AppScreens() { dispose(); }

// May be called more than once: the owner calls it before the container goes, and the destructor
// calls it again. The flag is set before the work, so a call that comes back in while the poll is
// being cancelled returns at once.
void AppScreens::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // There is no poll to cancel unless a payment is being followed at this moment.
  if (auto poll = activePoll_.value()) poll->cancel();
  recovery_.dispose();
}

// The pointer stays owned by noticeVm_ and is valid as long as this object lives; callers must not
// delete it.
screens::PaymentNoticeHostVm* AppScreens::paymentNotices() const { return noticeVm_.get(); }

// Reads the number anew on each call. Flows take it once and hand it back with later requests: a
// sheet that read 7 has 7 passed on to plans_.pay and presentPay, even if the store has since
// moved to 8.
std::int64_t AppScreens::credentialGeneration() const {
  return business::SessionTransactions::of(d_.providers.tokenStore()).credentialGeneration();
}

// The sign-in result is dropped, so the caller learns just that the flow has ended. gone_.task()
// lets the dialog notice that this object is being destroyed while it is still open.
async::Task<void> AppScreens::signIn() {
  providers::AppProviders& p = d_.providers;
  screens::SignInDeps deps{screens::AuthFormContext{p.executor(), d_.toasts, *this},
                           accountActions_, d_.homeMounted, gone_.task()};
  async::Task<business::SignInPtr> flow = screens::showSignInDialog(std::move(deps), d_.dialogs);
  co_await flow;
}

// The strings are taken by value because a coroutine keeps its parameters in its own frame, where
// they survive the suspension; references could dangle.
async::Task<screens::PayAwaitOutcome> AppScreens::presentPay(std::int64_t generation,
                                                             std::string orderNo,
                                                             std::string payUrl) {
  providers::AppProviders& p = d_.providers;
  screens::PayFlowDeps flow{
      screens::OrderPayAccess{orders_, business::SessionTransactions::of(p.tokenStore()),
                              p.executor()},
      recovery_.controller(), activePoll_};
  flow.sessionUser = [&p] { return p.sessionController().current().session; };
  // This lambda is itself a coroutine, and its captures live in the closure, not in the
  // coroutine's frame. The flow that holds it must therefore stay alive until the payment page has
  // closed.
  flow.showPayPage = [this, &p](std::string url, screens::PayPagePoller& poller)
      -> async::Task<std::optional<screens::DesktopPayCloseAction>> {
    screens::PayWebViewDeps page{
        browser_ ? *browser_ : screens::noPayBrowser(),
        [&p] { return business::isNativeTunnelActive(p.physicalNetwork()); },
        [&p](business::WebResourceRequest r) {
          // The page's requests are answered over the same physical network object that the tunnel
          // check above asks.
          return business::physicalWebResourceResponse(p.physicalNetwork(), std::move(r));
        },
        [&p](std::string u) { return p.launchExternalUrl(std::move(u)); },
        [this, &p] {
          d_.toasts.show(
              {p.translations().orderCheck().openBrowserFailed(), screens::AlertType::error});
        }};
    async::Task<std::optional<screens::DesktopPayCloseAction>> shown =
        screens::showDesktopPayWebViewSheet(d_.dialogs, std::move(page), std::move(url), poller);
    co_return co_await shown;
  };
  // The generation goes through unchanged, so the payment stays bound to the credentials the
  // calling sheet started with.
  async::Task<screens::PayAwaitOutcome> outcome = screens::presentPayAndAwait(
      std::move(flow), generation, std::move(orderNo), std::move(payUrl));
  co_return co_await outcome;
}

// The optional result of the sheet is dropped; the caller just waits for it to close.
async::Task<void> AppScreens::openPremiumSheet() {
  providers::AppProviders& p = d_.providers;
  screens::PremiumStoreDeps store{
      .toasts = d_.toasts,
      .credentialGeneration = [this] { return credentialGeneration(); },
      .fetchPlans = [this](std::int64_t g) { return plans_.fetchPlans(g); },
      .verifyCoupon =
          [this](std::string plan, std::string way, std::string code, std::int64_t g) {
            return plans_.verifyCoupon(std::move(plan), std::move(way), std::move(code), g);
          },
      .pay =
          [this](std::string plan, std::string way, std::optional<std::string> code,
                 std::int64_t g) {
            return plans_.pay(std::move(plan), std::move(way), std::move(code), g);
          },
      .presentPayAndAwait =
          [this](std::int64_t g, std::string orderNo, std::string url) {
            // The generation comes first here but last in the repository calls above, so keep the
            // order in mind when adding a callback.
            return presentPay(g, std::move(orderNo), std::move(url));
          },
      .texts = [&p]() -> const l10n::Translations& { return p.translations(); }};
  async::Task<std::optional<bool>> sheet = screens::showPremiumSheet(std::move(store), d_.dialogs);
  co_await sheet;
}

// In fetchMine the page and the generation are both 64-bit integers, so swapping them would still
// compile.
async::Task<void> AppScreens::openPaymentRecords() {
  providers::AppProviders& p = d_.providers;
  screens::PaymentRecordsDeps records{
      .toasts = d_.toasts,
      .credentialGeneration = [this] { return credentialGeneration(); },
      .fetchMine = [this](std::int64_t page, std::int64_t g) { return orders_.fetchMine(page, g); },
      .repay = [this](std::string code,
                      std::int64_t g) { return orders_.repay(std::move(code), g); },
      .presentPayAndAwait =
          [this](std::int64_t g, std::string orderNo, std::string url) {
            return presentPay(g, std::move(orderNo), std::move(url));
          },
      .texts = [&p]() -> const l10n::Translations& { return p.translations(); }};
  async::Task<void> dialog = screens::showPaymentRecordsDialog(std::move(records), d_.dialogs);
  co_await dialog;
}

// Works on the shared poll, so it does not matter whether the premium sheet or the payment records
// started the payment.
void AppScreens::nudgePayPoll() { screens::nudgeActivePayPoll(activePoll_); }

async::Task<void> AppScreens::showUpgrade(business::AppUpgradeInfo info) {
  providers::AppProviders& p = d_.providers;
  screens::UpgradeDialogServices services{
      [&p](std::string url) { return p.launchExternalUrl(std::move(url)); }, &d_.toasts,
      [&p](const std::string& key) { return root::catalogueText(p.translations(), key); }};
  async::Task<void> dialog =
      screens::showUpgradeDialog(std::move(services), d_.dialogs, std::move(info));
  co_await dialog;
}

async::Task<void> AppScreens::openVersionInfo() {
  providers::AppProviders& p = d_.providers;
  // The fields are filled by position and the first is left at its empty default, so a field added
  // to the struct in the middle would shift those after it.
  screens::VersionInfoServices services{
      {},
      [&p] { return p.systemRepository().fetchUpgrade(); },
      [&p](std::string url) { return p.launchExternalUrl(std::move(url)); },
      &d_.toasts,
      [&p](const std::string& key) { return root::catalogueText(p.translations(), key); }};
  async::Task<void> dialog = screens::showVersionInfoDialog(std::move(services), d_.dialogs);
  co_await dialog;
}

async::Task<void> AppScreens::openFeedback() {
  providers::AppProviders& p = d_.providers;
  screens::FeedbackServices services{
      [&p] { return p.systemRepository().fetchCaptcha(); },
      [&p](std::string title, std::string desc, std::string code, std::string key) {
        // Four strings in a row: their order must match submitFeedback, as the compiler cannot
        // notice a swap.
        return p.systemRepository().submitFeedback(std::move(title), std::move(desc),
                                                   std::move(code), std::move(key));
      },
      &d_.toasts,
      [&p](const std::string& key) { return root::catalogueText(p.translations(), key); }};
  async::Task<void> dialog = screens::showFeedbackDialog(std::move(services), d_.dialogs);
  co_await dialog;
}

async::Task<void> AppScreens::openChangePassword() {
  providers::AppProviders& p = d_.providers;
  // The session is read through a reference and the address copied out before the first
  // suspension, since the state may change while the dialog is open. No session and a session with
  // an empty address both give an empty string and end the method without a dialog.
  const business::ShellSessionState& s = p.sessionController().current();
  const std::string email = s.session ? s.session->email : std::string();
  // Only a signed-in user with an address can change a password.
  if (email.empty()) co_return;
  screens::ChangePasswordDeps deps{screens::AuthFormContext{p.executor(), d_.toasts, *this},
                                   accountActions_, [this] { return credentialGeneration(); }};
  async::Task<void> dialog = screens::showChangePasswordDialog(std::move(deps), d_.dialogs, email);
  co_await dialog;
}

// Serves the dialogs that receive *this as their source of texts. The base is private, so that
// conversion works just inside this class.
const l10n::Translations& AppScreens::current() const { return d_.providers.translations(); }

shell::ShellConnectionState AppScreens::connection() const {
  return d_.providers.connectionController().record();
}

// Not a coroutine: it hands the controller's own task to the log-out sequence.
async::Task<void> AppScreens::disconnect() {
  return d_.providers.connectionController().disconnect();
}

async::Task<void> AppScreens::signOutToGuest(std::int64_t expectedCredentialGeneration) {
  return d_.providers.sessionController().signOutToGuest(expectedCredentialGeneration);
}

// This object is passed twice, once as the source of texts and once as the session that the
// sequence disconnects and signs out. The yes or no result is dropped.
async::Task<void> AppScreens::logOut() {
  screens::LogOutDeps deps{
      .toasts = d_.toasts, .texts = *this, .mounted = d_.homeMounted, .session = *this};
  async::Task<bool> out = screens::showLogOutConfirmDialog(std::move(deps), d_.dialogs);
  co_await out;
}

namespace {

// Captures the container alone, so these callbacks do not depend on the AppScreens that opened the
// dialog.
screens::NotificationDeps notificationDeps(providers::AppProviders& p) {
  screens::NotificationDeps deps;
  deps.fetchList = [&p](std::int64_t page) { return p.notifyRepository().fetchList(page); };
  deps.fetchDetail = [&p](std::int64_t id) { return p.notifyRepository().fetchDetail(id); };
  deps.credentialGeneration = [&p] {
    return business::SessionTransactions::of(p.tokenStore()).credentialGeneration();
  };
  deps.locale = [&p] { return p.localeController().locale(); };
  deps.texts = [&p]() -> const l10n::Translations& { return p.translations(); };
  return deps;
}

}  // namespace

async::Task<void> AppScreens::openNotifications() {
  async::Task<void> dialog =
      screens::showNotificationListDialog(notificationDeps(d_.providers), d_.dialogs);
  co_await dialog;
}

// Returns at once while the dialog runs on. The notice is a reference that may not outlive this
// call, so its fields are copied into a NotifyItem first.
void AppScreens::openNoticeDetail(const screens::HomeNotice& n) {
  detachQuietly(screens::showNotificationDetailDialog(
      notificationDeps(d_.providers), d_.dialogs, n.notifyId,
      business::NotifyItem{n.notifyId, n.title, n.desc, n.formattedDate}));
}

}  // namespace korvix::app
