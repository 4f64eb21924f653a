// The payment page's embedded browser as a module of its own ("libkorvix_pay_browser.so" beside
// the program), loaded the first time the page asks for it: a process that never opens the page
// never maps Qt WebEngine. Without the module the page opens in its state without a browser.
#pragma once

#include <QString>
#include <memory>

#include "app/screens/payweb/pay_web_body.h"

namespace korvix::screens {

// The module's file name, and the one function it exports: it makes the browser platform (the
// first call registers the page's mirror schemes, before any browser object exists). The module
// has its own copy of the coroutine toolkit, so it is handed the app's loop rather than looking
// for one on the calling thread.
inline constexpr const char* kPayBrowserModuleFile = "libkorvix_pay_browser.so";
inline constexpr const char* kPayBrowserModuleEntry = "korvix_pay_browser_create";
using PayBrowserModuleEntry = PayBrowserPlatform* (*)(async::Executor& loop);

// What the browser needs before the application object exists: contexts shared between threads.
// Cheap, and it maps nothing of the browser.
void preparePayBrowserModule();

// The browser of the module at `modulePath`, loaded on the first call of any of its methods;
// while the module cannot be loaded it answers as noPayBrowser() does.
class LoadedPayBrowser final : public PayBrowserPlatform {
 public:
  LoadedPayBrowser(QString modulePath, async::Executor& loop);
  ~LoadedPayBrowser() override;

  async::Task<std::string> runtimeVersion() override;
  async::Task<std::string> dataRoot() override;
  async::Task<std::shared_ptr<PayBrowserEnvironment>> createEnvironment(
      PayBrowserSetup setup, PayRequestHooks hooks) override;

  // The platform of the module, loading it first; noPayBrowser() when it cannot be loaded.
  PayBrowserPlatform& platform();

 private:
  QString path_;
  async::Executor& loop_;
  bool tried_ = false;
  std::unique_ptr<PayBrowserPlatform> loaded_;
};

// The module beside the running program.
QString payBrowserModuleBesideProgram();

// Makes the folder (and its parents) unless it exists and leaves it readable by its owner only.
// False when it cannot, or when the folder is a link or belongs to another user. The browser's
// data folders are made with it.
bool makePrivateFolder(const QString& path);

}  // namespace korvix::screens
