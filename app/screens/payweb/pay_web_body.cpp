/*
 * Decides where each request of the payment page goes and runs the page from browser set-up to
 * closing. PayWebBody is a handle over a shared State: its coroutines hold State strongly across
 * their waits, while the paid timer and the request hooks hold it weakly, so the body can go while
 * work is pending. start() runs prepare(), which takes version, data root, tunnel answer and
 * environment in that order, with the paid check beside it. Requests then arrive through the hooks
 * and are routed on the tunnel answer kept in State.
 */
#include "app/screens/payweb/pay_web_body.h"

#include <algorithm>

#include "app/async/combinators.h"
#include "app/business/physical_http/http_url.h"
#include "support/text/text.h"

namespace korvix::screens {

using async::Task;
using business::WebResourceRequest;
using business::WebResourceResponse;

PayRequestRoute payRequestRoute(std::string_view url, std::string_view method, bool tunnelUp) {
  std::optional<business::UrlReference> ref = business::parseUrlReference(url);
  // A URL without a scheme gives an empty one here and falls to the browser. The names compared
  // are lower case, so parseUrlReference must fold the case.
  const std::string scheme = ref && ref->scheme ? *ref->scheme : "";
  const bool web = scheme == "http" || scheme == "https";
  const bool socket = scheme == "ws" || scheme == "wss";
  if (!tunnelUp || (!web && !socket)) return PayRequestRoute::browserLoads;
  // Sockets are settled before the method is read: their handshake is a GET and would otherwise be
  // handed to the app's fetch.
  if (socket) return PayRequestRoute::block;
  const std::string m = method.empty() ? std::string("GET") : text::AsciiToUpper(method);
  if (m == "GET") return PayRequestRoute::appFetch;
  if (m == "POST") return PayRequestRoute::block;
  return PayRequestRoute::refuse;
}

PayBrowserSetup payBrowserSetup(const std::string& root, bool direct) {
  PayBrowserSetup setup;
  setup.direct = direct;
  setup.dataFolder = root + "/" + (direct ? kPayDirectFolder : kPayDefaultFolder);
  if (direct) setup.arguments.push_back(kPayDirectArgument);
  return setup;
}

// One stateless object serves all callers for the rest of the process. Its empty version makes
// prepare() stop before the two methods that fail.
PayBrowserPlatform& noPayBrowser() {
  class None final : public PayBrowserPlatform {
   public:
    Task<std::string> runtimeVersion() override {
      return Task<std::string>::fromValue(std::string());
    }
    Task<std::string> dataRoot() override {
      return Task<std::string>::fromError(
          std::make_exception_ptr(async::StateError("no embedded browser")));
    }
    Task<std::shared_ptr<PayBrowserEnvironment>> createEnvironment(PayBrowserSetup,
                                                                   PayRequestHooks) override {
      return Task<std::shared_ptr<PayBrowserEnvironment>>::fromError(
          std::make_exception_ptr(async::StateError("no embedded browser")));
    }
  };
  static None none;
  return none;
}

WebResourceResponse badGatewayResponse() {
  WebResourceResponse r;
  r.statusCode = 502;
  r.reasonPhrase = "Bad Gateway";
  r.contentType = "text/plain";
  r.contentEncoding = "utf-8";
  r.headers["content-type"] = "text/plain";
  return r;
}

// Only sets the flags; the caller must call changed() afterwards to have them drawn.
void PayWebBody::State::fail() {
  failed = true;
  preparing = false;
  pageLoading = false;
}

PayWebBody::PayWebBody(PayWebBodyDeps deps, std::string payUrl, PayPagePoller& poller)
    : s_(std::make_shared<State>(std::move(deps), std::move(payUrl), poller)) {}

// A suspended coroutine can keep State alive after the body, so marking it disposed is what stops
// later steps, and the environment is dropped by hand rather than left to State's own end.
PayWebBody::~PayWebBody() {
  s_->disposed = true;
  if (s_->paidTimer) s_->deps.loop.cancel(s_->paidTimer);
  s_->paidTimer = {};
  s_->environment.reset();
}

void PayWebBody::start() {
  async::detach(prepare(s_), nullptr);
  schedulePaidCheck(s_);
}

bool PayWebBody::progressVisible() const {
  return s_->pageLoading || (s_->progress > 0 && s_->progress < 100);
}

Task<void> PayWebBody::prepare(std::shared_ptr<State> s) {
  try {
    Task<std::string> versionTask = s->deps.browser.runtimeVersion();
    const std::string version = co_await versionTask;
    if (s->disposed) co_return;
    if (version.empty()) {
      s->fail();
      s->changed();
      co_return;
    }
    Task<std::string> rootTask = s->deps.browser.dataRoot();
    const std::string root = co_await rootTask;
    if (!s->shown()) co_return;
    Task<bool> tunnel = askTunnel(s);
    // Stored before the environment exists, so the first request its hooks see is routed on the
    // same answer that chose the folder.
    s->tunnelUp = co_await tunnel;
    if (!s->shown()) co_return;
    PayBrowserSetup setup = payBrowserSetup(root, s->tunnelUp);
    Task<std::shared_ptr<PayBrowserEnvironment>> created =
        s->deps.browser.createEnvironment(setup, hooksOf(s));
    std::shared_ptr<PayBrowserEnvironment> environment = co_await created;
    // Closed meanwhile: the new environment goes with the last reference here.
    if (!s->shown()) co_return;
    // All of these are set before changed(), so a listener that sees ready also finds the
    // environment and the setup.
    s->environment = std::move(environment);
    s->setup = std::move(setup);
    s->ready = true;
    s->preparing = false;
    s->changed();
  } catch (...) {
    // Whichever step failed, the page shows its one failure state.
    if (s->shown()) {
      s->fail();
      s->changed();
    }
  }
}

// A one-shot timer that arms itself again after each check. It goes on while a close question is
// open, so a dismissed question needs no restart.
void PayWebBody::schedulePaidCheck(const std::shared_ptr<State>& s) {
  std::weak_ptr<State> weak = s;
  s->paidTimer = s->deps.loop.postAfter(kPaidCheckPeriod, [weak]() {
    std::shared_ptr<State> s = weak.lock();
    if (!s || s->disposed) return;
    // This timer has fired, so its id is cleared and the destructor has nothing stale to cancel.
    s->paidTimer = {};
    if (s->shown() && !s->closing && s->poller.paid()) {
      s->closing = true;
      s->changed();
      s->deps.close(std::nullopt);
      return;
    }
    // Asked again because shown() and paid() call out of this class and may have ended the body.
    if (!s->disposed) schedulePaidCheck(s);
  });
}

void PayWebBody::loadStarted() {
  if (!s_->shown()) return;
  s_->pageLoading = true;
  s_->progress = 0;
  s_->changed();
}

void PayWebBody::setProgress(int value) {
  if (!s_->shown()) return;
  // Out-of-range values are pulled in: -5 becomes 0, and 150 becomes 100, which also ends the
  // loading state.
  s_->progress = std::clamp(value, 0, 100);
  if (s_->progress > 99) s_->pageLoading = false;
  s_->changed();
}

void PayWebBody::loadFailed(std::optional<bool> mainFrame) { failLoad(*s_, mainFrame); }

void PayWebBody::failLoad(State& s, std::optional<bool> mainFrame) {
  if (!s.shown() || !mainFrame.value_or(true)) return;
  s.failed = true;
  s.pageLoading = false;
  s.changed();
}

Task<bool> PayWebBody::askTunnel(std::shared_ptr<State> s) {
  Task<bool> asked = s->deps.tunnelUp();
  // Unknown counts as up.
  async::Outcome<bool> up = co_await async::outcomeOf(std::move(asked));
  co_return std::move(up).valueOr(true);
}

// askingTunnel keeps one question out at a time, however many requests arrive meanwhile. It is
// lowered on the way out so that a later request can ask again.
Task<void> PayWebBody::refreshTunnel(std::shared_ptr<State> s) {
  s->askingTunnel = true;
  Task<bool> asked = askTunnel(s);
  const bool up = co_await asked;
  s->askingTunnel = false;
  if (!s->disposed) s->tunnelUp = up;
}

PayRequestRoute PayWebBody::routeOf(State& s, const WebResourceRequest& request,
                                    std::optional<bool> mainFrame) {
  const PayRequestRoute r = payRequestRoute(request.url, request.method.value_or(""), s.tunnelUp);
  if (r == PayRequestRoute::block) failLoad(s, mainFrame);
  return r;
}

PayRequestHooks PayWebBody::hooksOf(const std::shared_ptr<State>& s) {
  // State owns the environment, which may keep these hooks; a strong pointer here could close a
  // ring and neither would be freed.
  std::weak_ptr<State> weak = s;
  PayRequestHooks hooks;
  hooks.route = [weak](const WebResourceRequest& request, std::optional<bool> mainFrame) {
    std::shared_ptr<State> s = weak.lock();
    if (!s || s->disposed) return PayRequestRoute::block;
    // The request is routed on the last answer; the next ones follow the plug-in's new one.
    if (!s->askingTunnel) async::detach(refreshTunnel(s), nullptr);
    return routeOf(*s, request, mainFrame);
  };
  hooks.fetch = [weak](WebResourceRequest request, std::optional<bool> mainFrame) {
    std::shared_ptr<State> s = weak.lock();
    if (!s || s->disposed) {
      return Task<std::optional<WebResourceResponse>>::fromValue(
          std::optional<WebResourceResponse>(badGatewayResponse()));
    }
    return runFetch(s, std::move(request), mainFrame.value_or(true));
  };
  return hooks;
}

Task<std::optional<WebResourceResponse>> PayWebBody::runFetch(std::shared_ptr<State> s,
                                                              WebResourceRequest request,
                                                              bool counts) {
  Task<std::optional<WebResourceResponse>> answer = s->deps.fetchPhysical(std::move(request));
  async::Outcome<std::optional<WebResourceResponse>> response =
      co_await async::outcomeOf(std::move(answer));
  // This tests the outcome, not the optional inside it: an empty answer is a success and goes on
  // to the browser as none.
  if (response) co_return std::move(response).value();
  if (counts) failLoad(*s, true);
  co_return badGatewayResponse();
}

Task<void> PayWebBody::requestClose() { return runClose(s_); }

Task<void> PayWebBody::runClose(std::shared_ptr<State> s) {
  if (s->closing || !s->shown()) co_return;
  // Set before the question is asked: it turns away a second close request and holds off the paid
  // check until there is an answer.
  s->closing = true;
  s->changed();
  Task<std::optional<DesktopPayCloseAction>> question = s->deps.askClose();
  // A question that fails is a close that was not chosen.
  async::Outcome<std::optional<DesktopPayCloseAction>> asked =
      co_await async::outcomeOf(std::move(question));
  const std::optional<DesktopPayCloseAction> answer = std::move(asked).valueOr(std::nullopt);
  if (!s->shown()) co_return;
  if (!answer) {
    s->closing = false;
    s->changed();
    co_return;
  }
  // The poller is cancelled while the dialog is still open; the other answers leave it running.
  if (*answer == DesktopPayCloseAction::abandon) s->poller.cancel();
  s->deps.close(*answer);
}

Task<void> PayWebBody::openInSystemBrowser(bool fromHeader) { return runOpen(s_, fromHeader); }

Task<void> PayWebBody::runOpen(std::shared_ptr<State> s, bool fromHeader) {
  Task<bool> launch = s->deps.launchExternalUrl(s->payUrl);
  async::Outcome<bool> launched = co_await async::outcomeOf(std::move(launch));
  const bool opened = std::move(launched).valueOr(false);
  // A launch that throws and one that returns false end the same way, and only the header's button
  // reports it, provided the dialog is still there.
  if (!opened && fromHeader && s->shown() && s->deps.showOpenFailed) s->deps.showOpenFailed();
}

}  // namespace korvix::screens
