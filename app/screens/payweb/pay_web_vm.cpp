/*
 * Connects the payment page's logic in PayWebBody to QML and to the dialog host. The view model
 * hands the body its callbacks and reads the prepared browser back through view(). The two show
 * functions put a dialog on the host, await its closing value and turn it into an action. An
 * action travels as an int inside a QVariant, and an invalid QVariant means that no answer was
 * given.
 */
#include "app/screens/payweb/pay_web_vm.h"

#include "app/async/combinators.h"
#include "app/screens/payment/close_payment_route.h"

namespace korvix::screens {

using async::Task;

// The upper bound relies on abandon being the last enumerator: 2 gives abandon, while 3, -1 or
// text that is no number gives none.
std::optional<DesktopPayCloseAction> payCloseActionOf(const QVariant& value) {
  if (!value.isValid()) return std::nullopt;
  bool ok = false;
  const int n = value.toInt(&ok);
  if (!ok || n < 0 || n > static_cast<int>(DesktopPayCloseAction::abandon)) return std::nullopt;
  return static_cast<DesktopPayCloseAction>(n);
}

PayWebViewVm::PayWebViewVm(PayWebViewDeps deps, std::string payUrl, PayPagePoller& poller,
                           std::function<Task<std::optional<DesktopPayCloseAction>>()> ask) {
  // The callback keeps its own copy of the token, so the flag stays readable even after this
  // object is gone.
  std::shared_ptr<const bool> open = openToken();
  PayWebBodyDeps bodyDeps{async::Executor::require(),
                          deps.browser,
                          std::move(deps.tunnelUp),
                          std::move(deps.fetchPhysical),
                          [open] { return *open; },
                          [this](std::optional<DesktopPayCloseAction> action) {
                            closePaymentRoute(
                                this, action ? QVariant(static_cast<int>(*action)) : QVariant());
                          },
                          std::move(ask),
                          std::move(deps.launchExternalUrl),
                          std::move(deps.showOpenFailed),
                          [this] { emit changed(); }};
  body_ = std::make_unique<PayWebBody>(std::move(bodyDeps), std::move(payUrl), poller);
}

PayWebViewVm::~PayWebViewVm() = default;

// Null while there is no environment, and also for one that is not a PayBrowserView; the getters
// then return empty values to QML.
PayBrowserView* PayWebViewVm::view() const {
  return dynamic_cast<PayBrowserView*>(body_->environment());
}

QUrl PayWebViewVm::browserComponent() const {
  PayBrowserView* v = view();
  return v ? v->component() : QUrl();
}

QObject* PayWebViewVm::browserProfile() const {
  PayBrowserView* v = view();
  return v ? v->profile() : nullptr;
}

QUrl PayWebViewVm::pageUrl() const {
  PayBrowserView* v = view();
  return v ? v->pageUrl(body_->payUrl()) : QUrl();
}

void PayWebViewVm::requestClose() { async::detach(body_->requestClose(), nullptr); }

void PayWebViewVm::openInSystemBrowser(bool fromHeader) {
  async::detach(body_->openInSystemBrowser(fromHeader), nullptr);
}

Task<std::optional<DesktopPayCloseAction>> showDesktopPayCloseConfirmDialog(DialogHostVm& host) {
  Task<QVariant> shown = host.show(kPayCloseConfirmUrl, std::make_unique<PayCloseConfirmVm>(), {});
  const QVariant value = co_await shown;
  co_return payCloseActionOf(value);
}

// host and poller are held by reference across the wait, so both must outlive the returned task.
Task<std::optional<DesktopPayCloseAction>> showDesktopPayWebViewSheet(DialogHostVm& host,
                                                                      PayWebViewDeps deps,
                                                                      std::string payUrl,
                                                                      PayPagePoller& poller) {
  auto vm = std::make_unique<PayWebViewVm>(std::move(deps), std::move(payUrl), poller, [&host] {
    return showDesktopPayCloseConfirmDialog(host);
  });
  // Taken before the move, as the host owns the object afterwards.
  PayWebViewVm* page = vm.get();
  DialogHostVm::Options options;
  options.escapeCloses = false;
  Task<QVariant> shown = host.show(kPayWebViewDialogUrl, std::move(vm), options);
  // The host took the page; it is still on screen unless the guard refused it.
  if (!shown.done()) page->start();
  const QVariant value = co_await shown;
  co_return payCloseActionOf(value);
}

}  // namespace korvix::screens
