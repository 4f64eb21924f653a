// The payment page's browser on Qt WebEngine.
//
// Qt WebEngine lets the app look at each request before it is sent (an interceptor that may let
// it through, block it or send it elsewhere) and answer requests of schemes of its own (a
// handler that replies with bytes), but not answer an http or https request with bytes of its
// own. So a request the app fetches is sent to a mirror of its address on one of the app's two
// schemes ("kxpays" for https, "kxpay" for http: same host, port, path and query), whose handler
// answers it with what the physical network brought back. A page opened while a tunnel may be
// up is loaded from its mirror address at once, so that its relative links stay on the mirror;
// absolute links are sent to their mirrors as they come. When the plug-in answers that no
// tunnel can be up, the handler sends the browser back to the real address and the interceptor
// lets that one request through.
#pragma once

#include <QUrl>
#include <memory>
#include <optional>
#include <string>

#include "app/screens/payweb/pay_browser_module.h"
#include "app/screens/payweb/pay_web_vm.h"

namespace korvix::screens {

inline constexpr const char* kPayMirrorHttps = "kxpays";
inline constexpr const char* kPayMirrorHttp = "kxpay";

// Registers the two mirror schemes. Once per process, before the first browser profile exists.
void registerPayWebSchemes();

// The mirror of an http or https address; none for any other.
std::optional<QUrl> payMirrorUrl(const QUrl& web);
// The real address of a mirror; none for an address that is no mirror.
std::optional<QUrl> payWebUrl(const QUrl& mirror);

class QtWebEnginePayBrowser final : public PayBrowserPlatform {
 public:
  // `loop`: the app's event loop, on which the browser's requests are answered.
  explicit QtWebEnginePayBrowser(async::Executor& loop) : loop_(loop) {}
  // The Chromium version Qt WebEngine was built with.
  async::Task<std::string> runtimeVersion() override;
  // The user's own application data folder, made for that user only (0700); fails when it
  // cannot be, or when it belongs to someone else.
  async::Task<std::string> dataRoot() override;
  // A browser profile that keeps its data in the setup's folder (made private first), with the
  // interceptor and the mirror schemes' handler. Chromium takes its arguments once per process, so
  // the setup's arguments are not applied; a page that may meet a tunnel sends nothing to the
  // network itself.
  async::Task<std::shared_ptr<PayBrowserEnvironment>> createEnvironment(
      PayBrowserSetup setup, PayRequestHooks hooks) override;

 private:
  async::Executor& loop_;
};

}  // namespace korvix::screens
