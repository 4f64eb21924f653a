/*
 * Tests the request rule and the page body with a virtual clock and scripted fakes. Page wires a
 * PayWebBody to a FakeBrowser, a FakePoller and lambdas that record their calls and answer at once
 * or through a promise the test settles later. Most body tests bring the page up with
 * startReady(), then drive load events, request hooks or the clock, and compare the body's state
 * with what was recorded. After settling a promise a test must run the executor before it looks at
 * the result.
 */
#include "app/screens/payweb/pay_web_body.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"

namespace korvix::screens {
namespace {

using async::Promise;
using async::Task;
using business::WebResourceRequest;
using business::WebResourceResponse;
using std::chrono::milliseconds;

// Remembers whether the dialog was still open at the time of cancel(). Page lowers `open` when it
// closes, so cancelledWhileOpen proves the order of the two calls.
class FakePoller final : public PayPagePoller {
 public:
  bool paid() const override { return paidFlag; }
  void nudge() override {}
  void cancel() override {
    ++cancels;
    cancelledWhileOpen = open;
  }
  bool paidFlag = false;
  int cancels = 0;
  bool open = true;
  bool cancelledWhileOpen = false;
};

class FakeBrowser final : public PayBrowserPlatform {
 public:
  // Counts its own destruction in the browser's `disposed`, so a test can tell when the last
  // reference went. The counter must outlive it.
  struct Env : PayBrowserEnvironment {
    explicit Env(int* disposed) : disposed_(disposed) {}
    ~Env() override { ++*disposed_; }
    int* disposed_;
  };
  Task<std::string> runtimeVersion() override { return Task<std::string>::fromValue(version); }
  Task<std::string> dataRoot() override {
    if (rootFails) {
      return Task<std::string>::fromError(std::make_exception_ptr(async::StateError("no folder")));
    }
    return Task<std::string>::fromValue(std::string("/tmp"));
  }
  Task<std::shared_ptr<PayBrowserEnvironment>> createEnvironment(PayBrowserSetup s,
                                                                 PayRequestHooks h) override {
    setups.push_back(s);
    // Kept so that tests can call the hooks directly, in place of a browser making requests.
    hooks = std::move(h);
    // Stays pending until the test calls finishCreate() or fails `created`, which leaves room to
    // close the page in between.
    return created.task();
  }
  void finishCreate() {
    // The promise is dropped, so that only the body holds the environment.
    Promise<std::shared_ptr<PayBrowserEnvironment>> done = std::move(created);
    done.setValue(
        std::static_pointer_cast<PayBrowserEnvironment>(std::make_shared<Env>(&disposed)));
  }
  // The body only asks whether this is empty; the value itself does not matter.
  std::string version = "108.0";
  bool rootFails = false;
  std::vector<PayBrowserSetup> setups;
  PayRequestHooks hooks;
  Promise<std::shared_ptr<PayBrowserEnvironment>> created;
  int disposed = 0;
};

// One opened page: the body with scripted answers for the question and the physical fetch.
struct Page {
  explicit Page(bool tunnel = false, std::string url = "https://pay.example/p/1") {
    tunnelUp = tunnel;
    // The two references must be bound here; the functions are filled in below. `changed` stays
    // empty, which State::changed() allows for. The lambdas capture `this`, so a Page must stay
    // where it was built.
    PayWebBodyDeps deps{ex, browser, {}, {}, {}, {}, {}, {}, {}, {}};
    deps.tunnelUp = [this] {
      ++tunnelQuestions;
      if (tunnelFails)
        return Task<bool>::fromError(std::make_exception_ptr(async::StateError("x")));
      return Task<bool>::fromValue(tunnelUp);
    };
    deps.fetchPhysical = [this](WebResourceRequest r) {
      fetched.push_back(r);
      // One promise for each fetch, so back() is the latest request and earlier ones can still be
      // settled.
      fetches.emplace_back();
      return fetches.back().task();
    };
    deps.shown = [this] { return open; };
    deps.close = [this](std::optional<DesktopPayCloseAction> a) {
      // Both flags fall together: the body's shown() turns false and the poller learns that the
      // dialog has gone.
      open = false;
      poller.open = false;
      closes.push_back(a);
    };
    deps.askClose = [this] {
      ++questions;
      // A fresh promise each time, since a dismissed question may be followed by another one.
      question = Promise<std::optional<DesktopPayCloseAction>>();
      return question.task();
    };
    deps.launchExternalUrl = [this](std::string u) {
      launched.push_back(u);
      return Task<bool>::fromValue(launchWorks);
    };
    deps.showOpenFailed = [this] { ++toasts; };
    body = std::make_unique<PayWebBody>(std::move(deps), std::move(url), poller);
  }
  // The first run takes prepare() as far as the pending environment; the second delivers it and
  // makes the body ready.
  void startReady() {
    body->start();
    ex.runUntilIdle();
    browser.finishCreate();
    ex.runUntilIdle();
  }

  async::VirtualExecutor ex;
  FakeBrowser browser;
  FakePoller poller;
  bool tunnelUp = false;
  bool tunnelFails = false;
  int tunnelQuestions = 0;
  bool open = true;
  bool launchWorks = true;
  int questions = 0;
  int toasts = 0;
  std::vector<WebResourceRequest> fetched;
  std::deque<Promise<std::optional<WebResourceResponse>>> fetches;
  std::vector<std::optional<DesktopPayCloseAction>> closes;
  std::vector<std::string> launched;
  Promise<std::optional<DesktopPayCloseAction>> question;
  // Declared last so that it is destroyed first: its destructor still needs the executor to cancel
  // the timer and the browser's counter for the environment.
  std::unique_ptr<PayWebBody> body;
};

TEST(PayRequestRouteTest, MethodSchemeAndTunnel) {
  using R = PayRequestRoute;
  // `down` and `up` are the routes expected without and with a tunnel. The blob row shows that
  // only the outer scheme counts: its POST still loads although an https address follows.
  struct Case {
    const char* url;
    const char* method;
    R down, up;
  } cases[] = {
      {"https://pay.example/a", "GET", R::browserLoads, R::appFetch},
      {"http://pay.example/a", "", R::browserLoads, R::appFetch},
      {"HTTPS://pay.example/a", "get", R::browserLoads, R::appFetch},
      {"https://pay.example/a", "POST", R::browserLoads, R::block},
      {"http://pay.example/a", "post", R::browserLoads, R::block},
      {"https://pay.example/a", "PUT", R::browserLoads, R::refuse},
      {"https://pay.example/a", "OPTIONS", R::browserLoads, R::refuse},
      {"wss://pay.example/s", "GET", R::browserLoads, R::block},
      {"ws://pay.example/s", "GET", R::browserLoads, R::block},
      {"WS://pay.example/s", "", R::browserLoads, R::block},
      {"data:text/html,hi", "GET", R::browserLoads, R::browserLoads},
      {"blob:https://pay.example/1", "POST", R::browserLoads, R::browserLoads},
      {"about:blank", "GET", R::browserLoads, R::browserLoads},
      {"ftp://pay.example/a", "GET", R::browserLoads, R::browserLoads},
  };
  for (const Case& c : cases) {
    // Names the failing row in the output, which the loop alone would not show.
    SCOPED_TRACE(std::string(c.method) + " " + c.url);
    EXPECT_EQ(payRequestRoute(c.url, c.method, false), c.down);
    EXPECT_EQ(payRequestRoute(c.url, c.method, true), c.up);
  }
}

TEST(PayWebBodyTest, PreparesTheFolderOfTheConnectionStateOnce) {
  for (bool tunnel : {true, false}) {
    Page page(tunnel);
    page.body->start();
    page.ex.runUntilIdle();
    // The environment has been asked for but not delivered, so the body is still preparing.
    EXPECT_TRUE(page.body->preparing());
    ASSERT_EQ(page.browser.setups.size(), 1u);
    const PayBrowserSetup& s = page.browser.setups[0];
    if (tunnel) {
      EXPECT_EQ(s.dataFolder, "/tmp/webview2_pay_direct");
      EXPECT_EQ(s.arguments, std::vector<std::string>{"--proxy-server=\"direct://\""});
    } else {
      EXPECT_EQ(s.dataFolder, "/tmp/webview2_pay_default");
      EXPECT_TRUE(s.arguments.empty());
    }
    page.tunnelUp = !tunnel;  // a later change of the connection changes nothing
    page.browser.finishCreate();
    page.ex.runUntilIdle();
    EXPECT_TRUE(page.body->ready());
    EXPECT_FALSE(page.body->preparing());
    EXPECT_FALSE(page.body->failed());
    // Still the first answer, although tunnelUp was flipped before the environment arrived.
    EXPECT_EQ(page.body->setup()->direct, tunnel);
    EXPECT_EQ(page.browser.disposed, 0);
    // The count goes from 0 to 1 only if the body held the last reference.
    page.body.reset();
    EXPECT_EQ(page.browser.disposed, 1);
  }
}

TEST(PayWebBodyTest, PreparationFailures) {
  {
    Page page;
    page.browser.version = "";
    page.body->start();
    page.ex.runUntilIdle();
    EXPECT_TRUE(page.body->failed());
    EXPECT_FALSE(page.body->preparing());
    // An empty version ends preparation before any environment is asked for.
    EXPECT_TRUE(page.browser.setups.empty());
  }
  {
    Page page;
    // The version is good here, so the failure comes from the second step and reaches the body as
    // an exception.
    page.browser.rootFails = true;
    page.body->start();
    page.ex.runUntilIdle();
    EXPECT_TRUE(page.body->failed());
    EXPECT_FALSE(page.body->ready());
  }
  {
    Page page;
    page.body->start();
    page.ex.runUntilIdle();
    page.browser.created.fail(async::StateError("cannot create"));
    page.ex.runUntilIdle();
    EXPECT_TRUE(page.body->failed());
    EXPECT_FALSE(page.body->preparing());
  }
  {
    // Closed while the environment was being made: it is disposed at once, nothing changes.
    Page page;
    page.body->start();
    page.ex.runUntilIdle();
    // The body is still alive here; only shown() turns false, and that alone must make prepare()
    // drop the environment.
    page.open = false;
    page.browser.finishCreate();
    page.ex.runUntilIdle();
    EXPECT_EQ(page.browser.disposed, 1);
    EXPECT_FALSE(page.body->ready());
    EXPECT_EQ(page.body->environment(), nullptr);
  }
}

TEST(PayWebBodyTest, ProgressAndLoadErrors) {
  Page page;
  page.startReady();
  // A new body counts as loading at progress 0, so the bar shows but has no value yet.
  EXPECT_TRUE(page.body->pageLoading());
  EXPECT_TRUE(page.body->progressVisible());
  EXPECT_FALSE(page.body->progressDeterminate());
  page.body->setProgress(-5);
  EXPECT_EQ(page.body->progress(), 0);
  page.body->setProgress(40);
  EXPECT_TRUE(page.body->progressDeterminate());
  page.body->setProgress(150);
  EXPECT_EQ(page.body->progress(), 100);
  EXPECT_FALSE(page.body->pageLoading());
  EXPECT_FALSE(page.body->progressVisible());

  // Starting again after 100 resets both values, as when the page moves to another address.
  page.body->loadStarted();
  EXPECT_TRUE(page.body->pageLoading());
  EXPECT_EQ(page.body->progress(), 0);
  page.body->loadFinished();
  EXPECT_FALSE(page.body->pageLoading());

  page.body->loadFailed(false);  // an image
  EXPECT_FALSE(page.body->failed());
  page.body->loadFailed(std::nullopt);  // not marked: counts as the page
  EXPECT_TRUE(page.body->failed());
  EXPECT_FALSE(page.body->pageLoading());
}

TEST(PayWebBodyTest, FetchedRequestsAndTheirFailures) {
  Page page(true);
  page.startReady();

  // A sub-resource that fails gets the 502 answer; the page stays.
  Task<std::optional<WebResourceResponse>> image =
      page.browser.hooks.fetch({"https://cdn.example/a.png", "GET", {}}, false);
  // The promise is already there because the fetch runs up to its first wait as soon as the hook
  // is called.
  page.fetches.back().fail(async::StateError("physical_http"));
  std::optional<WebResourceResponse> answer = async::runToCompletion(page.ex, image);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->statusCode, 502);
  EXPECT_EQ(answer->reasonPhrase, "Bad Gateway");
  EXPECT_EQ(answer->headers.at("content-type"), "text/plain");
  EXPECT_TRUE(answer->data.empty());
  EXPECT_FALSE(page.body->failed());

  // A fetched page is passed on unchanged; a bypass answer lets the browser load it.
  Task<std::optional<WebResourceResponse>> ok =
      page.browser.hooks.fetch({"https://pay.example/p/1", "GET", {}}, true);
  WebResourceResponse r;
  r.statusCode = 200;
  r.data = {'h', 'i'};
  page.fetches.back().setValue(r);
  EXPECT_EQ(async::runToCompletion(page.ex, ok)->data, r.data);
  Task<std::optional<WebResourceResponse>> bypass =
      page.browser.hooks.fetch({"https://pay.example/p/1", "GET", {}}, true);
  page.fetches.back().setValue(std::nullopt);
  // An empty answer is no failure, even for the main frame: the browser gets none and the page
  // stays up.
  EXPECT_FALSE(async::runToCompletion(page.ex, bypass));
  EXPECT_FALSE(page.body->failed());

  // The main document that cannot be fetched puts the page into the failed state.
  Task<std::optional<WebResourceResponse>> main =
      page.browser.hooks.fetch({"https://pay.example/p/1", "GET", {}}, true);
  // The same kind of failure as the image's, but marked as the main frame, so the page fails as
  // well as getting its 502.
  page.fetches.back().fail(async::StateError("windows_post_stop_settle_cancelled"));
  EXPECT_EQ(async::runToCompletion(page.ex, main)->statusCode, 502);
  EXPECT_TRUE(page.body->failed());
  EXPECT_FALSE(page.body->pageLoading());
}

TEST(PayWebBodyTest, BlockedMainFrameFailsThePageABlockedSocketDoesNot) {
  Page page(true);
  page.startReady();
  // Both requests in this part are blocked; the frame flag decides whether the page fails with
  // them.
  EXPECT_EQ(page.browser.hooks.route({"wss://pay.example/s", "GET", {}}, false),
            PayRequestRoute::block);
  EXPECT_FALSE(page.body->failed());
  EXPECT_EQ(page.browser.hooks.route({"https://pay.example/form", "POST", {}}, true),
            PayRequestRoute::block);
  EXPECT_TRUE(page.body->failed());

  // A browser that outlives the body gets nothing through.
  PayRequestHooks hooks = page.browser.hooks;
  page.body.reset();
  EXPECT_EQ(hooks.route({"https://pay.example/p/1", "GET", {}}, true), PayRequestRoute::block);
  Task<std::optional<WebResourceResponse>> late =
      hooks.fetch({"https://pay.example/p/1", "GET", {}}, true);
  EXPECT_EQ(async::runToCompletion(page.ex, late)->statusCode, 502);
  // The late fetch was answered 502 without reaching the physical path.
  EXPECT_TRUE(page.fetched.empty());
}

TEST(PayWebBodyTest, ThePluginsAnswerDecidesWhetherATunnelMayBeUp) {
  using R = PayRequestRoute;
  // A question that fails counts as a tunnel: the direct folder, and the app fetches the GETs.
  {
    Page page(false);
    page.tunnelFails = true;
    // The failed question does not stop preparation: askTunnel() turns it into true.
    page.startReady();
    ASSERT_TRUE(page.body->setup());
    EXPECT_TRUE(page.body->setup()->direct);
    EXPECT_EQ(page.browser.hooks.route({"https://pay.example/a", "GET", {}}, false), R::appFetch);
  }
  // The plug-in is asked again as requests come, and its new answer routes them (the folder
  // stays as it was chosen).
  {
    Page page(true);
    page.startReady();
    EXPECT_EQ(page.browser.hooks.route({"https://pay.example/a", "POST", {}}, false), R::block);
    // Read after the first request, which may itself have asked, so that only later questions
    // count.
    const int asked = page.tunnelQuestions;
    page.tunnelUp = false;
    page.browser.hooks.route({"https://pay.example/a", "GET", {}}, false);
    // Lets the refresh store its answer before the next request is routed.
    page.ex.runUntilIdle();
    EXPECT_GT(page.tunnelQuestions, asked);
    // The same POST that was blocked above now goes to the browser.
    EXPECT_EQ(page.browser.hooks.route({"https://pay.example/a", "POST", {}}, false),
              R::browserLoads);
    EXPECT_TRUE(page.body->setup()->direct);
  }
}

TEST(PayWebBodyTest, PaidTimerClosesOnlyWhenNotClosing) {
  Page page;
  page.startReady();
  // Three checks pass at 400, 800 and 1200 ms with nothing paid. The next is due at 1600, so 399
  // ms more closes nothing and one further millisecond does.
  page.ex.advance(milliseconds(1200));
  EXPECT_TRUE(page.closes.empty());
  page.poller.paidFlag = true;
  page.ex.advance(milliseconds(399));
  EXPECT_TRUE(page.closes.empty());
  page.ex.advance(milliseconds(1));
  ASSERT_EQ(page.closes.size(), 1u);
  // The paid check closes with no action, unlike an answered question.
  EXPECT_FALSE(page.closes[0]);
  EXPECT_TRUE(page.body->closing());
  // The check that closes the page does not arm another timer.
  EXPECT_FALSE(page.ex.hasPendingTimer());
}

TEST(PayWebBodyTest, PaidWhileTheQuestionIsOpenTheAnswerCloses) {
  Page page;
  page.startReady();
  async::detach(page.body->requestClose(), nullptr);
  page.ex.runUntilIdle();
  EXPECT_EQ(page.questions, 1);
  page.poller.paidFlag = true;
  // Five periods go by, and each check finds closing set and only arms the next.
  page.ex.advance(milliseconds(2000));
  EXPECT_TRUE(page.closes.empty());  // the timer saw closing set
  page.question.setValue(DesktopPayCloseAction::later);
  page.ex.runUntilIdle();
  ASSERT_EQ(page.closes.size(), 1u);
  EXPECT_EQ(page.closes[0], DesktopPayCloseAction::later);
  EXPECT_EQ(page.poller.cancels, 0);
  // Checks still run after the close, but must not close a second time.
  page.ex.advance(milliseconds(2000));
  EXPECT_EQ(page.closes.size(), 1u);
}

TEST(PayWebBodyTest, CloseQuestionAnswers) {
  {
    // Dismissed: back to the page, and the close icon asks again; a second request while the
    // question is up does nothing.
    Page page;
    page.startReady();
    async::detach(page.body->requestClose(), nullptr);
    // Returns at once, because the first request has already set closing.
    async::detach(page.body->requestClose(), nullptr);
    page.ex.runUntilIdle();
    EXPECT_EQ(page.questions, 1);
    page.question.setValue(std::nullopt);
    page.ex.runUntilIdle();
    EXPECT_FALSE(page.body->closing());
    EXPECT_TRUE(page.closes.empty());
    async::detach(page.body->requestClose(), nullptr);
    page.ex.runUntilIdle();
    EXPECT_EQ(page.questions, 2);
    page.question.setValue(DesktopPayCloseAction::iHavePaid);
    page.ex.runUntilIdle();
    ASSERT_EQ(page.closes.size(), 1u);
    EXPECT_EQ(page.closes[0], DesktopPayCloseAction::iHavePaid);
    // Saying it is paid closes the page but leaves the poller running.
    EXPECT_EQ(page.poller.cancels, 0);
  }
  {
    // Abandon stops the poller while the dialog is still open, then closes it.
    Page page;
    page.startReady();
    async::detach(page.body->requestClose(), nullptr);
    page.ex.runUntilIdle();
    page.question.setValue(DesktopPayCloseAction::abandon);
    page.ex.runUntilIdle();
    EXPECT_EQ(page.poller.cancels, 1);
    EXPECT_TRUE(page.poller.cancelledWhileOpen);
    ASSERT_EQ(page.closes.size(), 1u);
    EXPECT_EQ(page.closes[0], DesktopPayCloseAction::abandon);
  }
  {
    // The dialog went away while the question was up: the answer does nothing.
    Page page;
    page.startReady();
    async::detach(page.body->requestClose(), nullptr);
    page.ex.runUntilIdle();
    // The waiting close coroutine keeps State alive, so the answer below still arrives; it finds
    // State disposed and neither cancels the poller nor closes.
    page.body.reset();
    page.question.setValue(DesktopPayCloseAction::abandon);
    page.ex.runUntilIdle();
    EXPECT_EQ(page.poller.cancels, 0);
    EXPECT_TRUE(page.closes.empty());
    // The destructor cancelled the paid check.
    EXPECT_FALSE(page.ex.hasPendingTimer());
  }
}

TEST(PayWebBodyTest, SystemBrowserToastOnlyFromTheHeader) {
  Page page;
  page.launchWorks = false;
  page.startReady();
  // The failed view's button: the launch fails, but no toast is shown.
  async::runToCompletion(page.ex, page.body->openInSystemBrowser(false));
  EXPECT_EQ(page.toasts, 0);
  async::runToCompletion(page.ex, page.body->openInSystemBrowser(true));
  EXPECT_EQ(page.toasts, 1);
  EXPECT_EQ(page.launched,
            (std::vector<std::string>{"https://pay.example/p/1", "https://pay.example/p/1"}));
  page.launchWorks = true;
  async::runToCompletion(page.ex, page.body->openInSystemBrowser(true));
  // Still 1 from the failed launch: a header launch that works adds no toast.
  EXPECT_EQ(page.toasts, 1);
}

}  // namespace
}  // namespace korvix::screens
