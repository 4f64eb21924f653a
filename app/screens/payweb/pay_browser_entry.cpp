// The browser module's one export (the app loads it on first use of the payment page).
#include <QtQml/qqmlextensionplugin.h>

#include "app/screens/payweb/pay_browser_module.h"
#include "app/screens/payweb/pay_web_engine.h"

Q_IMPORT_QML_PLUGIN(Korvix_PayWeb_BrowserPlugin)

extern "C" __attribute__((visibility("default"))) korvix::screens::PayBrowserPlatform*
korvix_pay_browser_create(korvix::async::Executor& loop) {
  static const bool registered = [] {
    korvix::screens::registerPayWebSchemes();
    return true;
  }();
  (void)registered;
  return new korvix::screens::QtWebEnginePayBrowser(loop);
}
