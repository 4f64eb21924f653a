// The payment page's dialog body without its browser: preparing the browser environment, the
// route of every request the page makes, the loading progress, the failed state, the paid check
// that closes the page once the order is paid, and the close question.
//
// The browser itself is a thin layer around this: it reports its load events and asks the
// request hooks it was created with about each request before it is sent.
// Everything runs on the app's loop; after every wait the body checks that the dialog is still
// shown before it changes anything.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/executor.h"
#include "app/async/task.h"
#include "app/business/physical_http/web_resource.h"
#include "app/screens/payment/pay_types.h"

namespace korvix::screens {

// Where one request of the page goes.
enum class PayRequestRoute {
  appFetch,      // the app fetches it over the physical network and answers it
  browserLoads,  // the browser sends it itself
  refuse,        // answered "405 Method Not Allowed" without being sent
  block,         // fails without being sent
};

// The rule for one request, by its URL's scheme (any case), its method (none or empty: GET) and
// whether a tunnel may be up. While no tunnel can be up the browser loads everything itself;
// while one may be, a GET over http or https is fetched by the app, a POST and a WebSocket are
// blocked (the physical path carries no request body and no upgrade), any other method is
// refused, and other schemes (data, blob, about ...) never reach the network and load.
PayRequestRoute payRequestRoute(std::string_view url, std::string_view method, bool tunnelUp);

// The browser's data folder and extra arguments for one opening of the page.
struct PayBrowserSetup {
  std::string dataFolder;
  std::vector<std::string> arguments;
  bool direct = false;
};
inline constexpr const char* kPayDirectFolder = "webview2_pay_direct";
inline constexpr const char* kPayDefaultFolder = "webview2_pay_default";
inline constexpr const char* kPayDirectArgument = "--proxy-server=\"direct://\"";
// While a connection is up or being made (`direct`) the browser keeps its data apart and uses
// no proxy; the folder is `root`, "/" and the folder's name.
PayBrowserSetup payBrowserSetup(const std::string& root, bool direct);

// One environment of the embedded browser; dropping it disposes it.
class PayBrowserEnvironment {
 public:
  virtual ~PayBrowserEnvironment() = default;
};

// How the browser layer reaches the body for each request of the page. `route` gives the rule of
// `payRequestRoute` for the connection as it is now; a blocked main-frame request puts the page
// into the failed state. `fetch` answers a request the app fetches: the response, or none when
// the browser should load it itself; a fetch that fails answers 502 "Bad Gateway" and, for the
// main frame, puts the page into the failed state. The frame flag is none when the request is
// not marked either way (it then counts as the main frame). Safe to call after the body has
// gone: every request is then blocked, and a fetch answers 502.
struct PayRequestHooks {
  std::function<PayRequestRoute(const business::WebResourceRequest&, std::optional<bool>)> route;
  std::function<async::Task<std::optional<business::WebResourceResponse>>(
      business::WebResourceRequest, std::optional<bool>)>
      fetch;
};

// What the platform's embedded browser offers the body.
class PayBrowserPlatform {
 public:
  virtual ~PayBrowserPlatform() = default;
  // The installed browser runtime's version; empty when there is none.
  virtual async::Task<std::string> runtimeVersion() = 0;
  // The folder the browser data folders live in; fails when it is unavailable.
  virtual async::Task<std::string> dataRoot() = 0;
  // An environment with that data folder and those arguments, whose browser asks `hooks` about
  // every request.
  virtual async::Task<std::shared_ptr<PayBrowserEnvironment>> createEnvironment(
      PayBrowserSetup setup, PayRequestHooks hooks) = 0;
};

// The platform without an embedded browser: no runtime, so the page opens in its failed state,
// from which the user can take it to the system browser while the order is still watched.
PayBrowserPlatform& noPayBrowser();

struct PayWebBodyDeps {
  async::Executor& loop;
  PayBrowserPlatform& browser;
  // Whether a tunnel may be up now, as the plug-in decides: true unless it would let a request
  // bypass the physical path. A failure counts as a tunnel.
  std::function<async::Task<bool>()> tunnelUp;
  // A GET of the page over the physical network: the response, or none when the plug-in says no
  // tunnel can be up (the browser then loads it itself).
  std::function<async::Task<std::optional<business::WebResourceResponse>>(
      business::WebResourceRequest)>
      fetchPhysical;
  // Whether the dialog is still on screen.
  std::function<bool()> shown;
  // Closes the dialog with this result.
  std::function<void(std::optional<DesktopPayCloseAction>)> close;
  // The close question; none when it was dismissed.
  std::function<async::Task<std::optional<DesktopPayCloseAction>>()> askClose;
  // Opens a link in the system browser; false when it did not.
  std::function<async::Task<bool>(std::string)> launchExternalUrl;
  // The error toast "Could not open the payment page".
  std::function<void()> showOpenFailed;
  // Any visible value changed.
  std::function<void()> changed;
};

class PayWebBody {
 public:
  static constexpr std::chrono::milliseconds kPaidCheckPeriod{400};

  PayWebBody(PayWebBodyDeps deps, std::string payUrl, PayPagePoller& poller);
  // Stops the paid check and disposes the browser environment.
  ~PayWebBody();
  PayWebBody(const PayWebBody&) = delete;
  PayWebBody& operator=(const PayWebBody&) = delete;

  // Prepares the browser and starts the paid check.
  void start();

  const std::string& payUrl() const { return s_->payUrl; }
  bool ready() const { return s_->ready; }
  bool preparing() const { return s_->preparing; }
  bool closing() const { return s_->closing; }
  bool pageLoading() const { return s_->pageLoading; }
  int progress() const { return s_->progress; }
  bool failed() const { return s_->failed; }
  // The progress bar: shown while a page loads or the progress is between 0 and 100; with a
  // value only for 1 ... 99.
  bool progressVisible() const;
  bool progressDeterminate() const { return s_->progress >= 1 && s_->progress <= 99; }
  // Chosen once, when the browser was prepared.
  const std::optional<PayBrowserSetup>& setup() const { return s_->setup; }
  PayBrowserEnvironment* environment() const { return s_->environment.get(); }

  // The browser's events.
  void loadStarted();
  void setProgress(int value);
  void loadFinished() { setProgress(100); }
  // A load error; `mainFrame` none when the request is not marked either way.
  void loadFailed(std::optional<bool> mainFrame);

  // The close icon, the escape key and every other attempt to close the page.
  async::Task<void> requestClose();
  // The header's button (`fromHeader`) and the failed view's: the page in the system browser.
  async::Task<void> openInSystemBrowser(bool fromHeader);

 private:
  struct State {
    State(PayWebBodyDeps d, std::string url, PayPagePoller& p)
        : deps(std::move(d)), payUrl(std::move(url)), poller(p) {}
    PayWebBodyDeps deps;
    std::string payUrl;
    PayPagePoller& poller;
    bool disposed = false;
    std::shared_ptr<PayBrowserEnvironment> environment;
    std::optional<PayBrowserSetup> setup;
    bool ready = false;
    bool preparing = true;
    bool closing = false;
    bool pageLoading = true;
    int progress = 0;
    bool failed = false;
    async::TimerId paidTimer;
    // The plug-in's last answer whether a tunnel may be up; asked again while requests come.
    bool tunnelUp = true;
    bool askingTunnel = false;

    bool shown() const { return !disposed && deps.shown(); }
    void changed() const {
      if (!disposed && deps.changed) deps.changed();
    }
    void fail();
  };

  static async::Task<void> prepare(std::shared_ptr<State> s);
  static PayRequestHooks hooksOf(const std::shared_ptr<State>& s);
  static void failLoad(State& s, std::optional<bool> mainFrame);
  static PayRequestRoute routeOf(State& s, const business::WebResourceRequest& request,
                                 std::optional<bool> mainFrame);
  static async::Task<void> runClose(std::shared_ptr<State> s);
  static async::Task<void> runOpen(std::shared_ptr<State> s, bool fromHeader);
  static async::Task<std::optional<business::WebResourceResponse>> runFetch(
      std::shared_ptr<State> s, business::WebResourceRequest request, bool counts);
  static void schedulePaidCheck(const std::shared_ptr<State>& s);
  static async::Task<bool> askTunnel(std::shared_ptr<State> s);
  static async::Task<void> refreshTunnel(std::shared_ptr<State> s);

  std::shared_ptr<State> s_;
};

// The answer to a request the app could not fetch.
business::WebResourceResponse badGatewayResponse();

}  // namespace korvix::screens
