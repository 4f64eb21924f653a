/*
 * Builds a persistent browser profile for the payment page and decides, request by request,
 * whether the browser loads it, the app answers it or it is stopped. The interceptor sees a
 * request first and asks the route hook; one meant for the app is redirected to its mirror
 * address, where the scheme handler calls the fetch hook and replies with the bytes. Both work on
 * one shared state: the hooks, the addresses let through once, and the main-frame notes that the
 * interceptor leaves for the handler. The mirror schemes must be registered before
 * createEnvironment makes a profile.
 */
#include "app/screens/payweb/pay_web_engine.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QQuickWebEngineProfile>
#include <QStandardPaths>
#include <QTimer>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <map>
#include <set>

#include <unistd.h>

namespace korvix::screens {

using async::Task;
using business::WebResourceRequest;
using business::WebResourceResponse;

namespace {

const QUrl kBrowserComponent{"qrc:/Korvix/PayWeb/Browser/PayBrowser.qml"};

std::optional<QUrl> swapScheme(const QUrl& url, const QString& from1, const QString& to1,
                               const QString& from2, const QString& to2) {
  const QString scheme = url.scheme().toLower();
  QUrl out = url;
  if (scheme == from1) {
    out.setScheme(to1);
  } else if (scheme == from2) {
    out.setScheme(to2);
  } else {
    return std::nullopt;
  }
  return out;
}

// What the interceptor and the scheme handler share with the environment.
struct Shared {
  // Emptied when the environment is destroyed, while the profile may still be alive; the
  // interceptor and the handler therefore test a hook before they call it.
  PayRequestHooks hooks;
  // Real addresses the browser may load itself once (the plug-in said no tunnel can be up).
  std::set<QString> letThrough;
  // Whether a mirror address was asked for by the main frame, as the interceptor saw it.
  std::map<QString, bool> mainFrame;
};

class Interceptor final : public QWebEngineUrlRequestInterceptor {
 public:
  Interceptor(std::shared_ptr<Shared> shared, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), shared_(std::move(shared)) {}

  // The order of the tests matters: mirror addresses first, since they are already routed, then
  // the one-time passes, and the route hook last.
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    Shared& sh = *shared_;
    if (!sh.hooks.route) {
      info.block(true);
      return;
    }
    const QUrl url = info.requestUrl();
    const auto type = info.resourceType();
    // An unknown resource type stays nullopt, so that the hook can tell "not the main frame" from
    // "not known".
    const std::optional<bool> main =
        type == QWebEngineUrlRequestInfo::ResourceTypeUnknown
            ? std::nullopt
            : std::optional<bool>(type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame);
    const std::string method = info.requestMethod().toUpper().toStdString();

    if (std::optional<QUrl> web = payWebUrl(url)) {
      // The handler answers GETs only: it has no access to a request body.
      if (method != "GET") {
        info.block(true);
        return;
      }
      // The handler's job does not carry the resource type, so it is noted here under the same
      // toString() form that the handler looks up.
      if (main) sh.mainFrame[url.toString()] = *main;
      return;
    }
    // Erasing uses the pass up: the next request for this address is routed again. Without this
    // test before the route hook, a request sent back from the mirror could be redirected there
    // again without end.
    if (sh.letThrough.erase(url.toString()) != 0) return;

    QUrl routed = url;
    // The hook is shown a WebSocket under ws or wss even if the engine reports http or https; the
    // mirror below is still made from the unchanged address.
    if (type == QWebEngineUrlRequestInfo::ResourceTypeWebSocket) {
      if (routed.scheme() == "https") routed.setScheme("wss");
      if (routed.scheme() == "http") routed.setScheme("ws");
    }
    const PayRequestRoute route =
        sh.hooks.route({routed.toString().toStdString(), method, {}}, main);
    switch (route) {
      case PayRequestRoute::browserLoads:
        return;
      case PayRequestRoute::appFetch:
        if (std::optional<QUrl> mirror = payMirrorUrl(url)) {
          if (main) sh.mainFrame[mirror->toString()] = *main;
          info.redirect(*mirror);
          return;
        }
        // Reached when the address has no mirror, such as a ws or wss one: the app cannot answer
        // it, so it does not go out at all.
        info.block(true);
        return;
      case PayRequestRoute::refuse:
      case PayRequestRoute::block:
        // No request can be answered with a status here: a refused one is blocked too.
        info.block(true);
        return;
    }
  }

 private:
  std::shared_ptr<Shared> shared_;
};

class MirrorHandler final : public QWebEngineUrlSchemeHandler {
 public:
  MirrorHandler(std::shared_ptr<Shared> shared, async::Executor& loop, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), shared_(std::move(shared)), loop_(loop) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    std::optional<QUrl> web = payWebUrl(job->requestUrl());
    if (!web || !shared_->hooks.fetch) {
      job->fail(QWebEngineUrlRequestJob::RequestDenied);
      return;
    }
    // Stays nullopt if the interceptor left no note. A note is removed once read, so a later
    // request for the same address does not inherit it.
    std::optional<bool> main;
    auto it = shared_->mainFrame.find(job->requestUrl().toString());
    if (it != shared_->mainFrame.end()) {
      main = it->second;
      shared_->mainFrame.erase(it);
    }
    WebResourceRequest request;
    // Fully encoded, because the default toString() decodes some percent escapes and the fetch
    // would get a different spelling of the address.
    request.url = web->toString(QUrl::FullyEncoded).toStdString();
    request.method = job->requestMethod().toStdString();
    const auto headers = job->requestHeaders();
    for (auto h = headers.begin(); h != headers.end(); ++h) {
      // Names are put in lower case so that the hook can look them up in one spelling; two names
      // that differ only in case would leave one entry.
      request.headers[h.key().toLower().toStdString()] = h.value().toStdString();
    }
    Task<std::optional<WebResourceResponse>> answer =
        shared_->hooks.fetch(std::move(request), main);
    // The browser may delete the job while the fetch is still running; the guard then turns null
    // and the late answer is dropped.
    QPointer<QWebEngineUrlRequestJob> guard(job);
    // A weak reference, so that a pending fetch does not keep the shared state alive after the
    // profile's objects are gone.
    std::weak_ptr<Shared> weak = shared_;
    const QUrl real = *web;
    answer.onDone(loop_, [answer, guard, weak, real]() {
      if (!guard) return;  // the browser gave up on the request
      std::shared_ptr<Shared> sh = weak.lock();
      if (!sh || answer.failed()) {
        guard->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
      }
      const std::optional<WebResourceResponse>& response = answer.result();
      if (!response) {
        // The pass is stored before the redirect, in the toString() form the interceptor erases
        // by, so it is in place when the real address is asked for.
        sh->letThrough.insert(real.toString());
        guard->redirect(real);
        return;
      }
      // Both the status and the reason must match; a 502 with any other reason is delivered as an
      // ordinary body.
      if (response->statusCode == 502 && response->reasonPhrase == "Bad Gateway") {
        guard->fail(QWebEngineUrlRequestJob::RequestFailed);
        return;
      }
      // The job takes a content type and the bytes; the status and the other headers of the
      // answer have no way into the browser here.
      auto* body = new QBuffer(guard.data());
      // setData copies the bytes, so the buffer does not depend on the response; as a child of the
      // job it is freed together with it.
      body->setData(reinterpret_cast<const char*>(response->data.data()),
                    static_cast<qsizetype>(response->data.size()));
      body->open(QIODevice::ReadOnly);
      guard->reply(QByteArray::fromStdString(response->contentType), body);
    });
  }

 private:
  std::shared_ptr<Shared> shared_;
  async::Executor& loop_;
};

class QtPayEnvironment final : public PayBrowserView {
 public:
  QtPayEnvironment(const PayBrowserSetup& setup, PayRequestHooks hooks, async::Executor& loop)
      : shared_(std::make_shared<Shared>()), direct_(setup.direct) {
    shared_->hooks = std::move(hooks);
    const QString folder = QString::fromStdString(setup.dataFolder);
    profile_ = new QQuickWebEngineProfile();
    // The storage name is the last part of the folder: a path ending in /webview2_pay_direct gives
    // "webview2_pay_direct". Off the record, the profile would keep its data in memory and not use
    // the folder.
    profile_->setStorageName(QDir(folder).dirName());
    profile_->setOffTheRecord(false);
    profile_->setPersistentStoragePath(folder);
    profile_->setCachePath(folder + "/cache");
    // The interceptor and the handler are children of the profile, so they live as long as
    // requests can reach them. One handler serves both mirror schemes.
    profile_->setUrlRequestInterceptor(new Interceptor(shared_, profile_));
    auto* handler = new MirrorHandler(shared_, loop, profile_);
    profile_->installUrlSchemeHandler(kPayMirrorHttps, handler);
    profile_->installUrlSchemeHandler(kPayMirrorHttp, handler);
  }

  ~QtPayEnvironment() override {
    // Nothing reaches the body any more; the profile goes once the view that used it is gone.
    shared_->hooks = {};
    // Deletion waits for a later turn of the event loop; the guarded pointer covers a profile that
    // something else deletes before then.
    QPointer<QQuickWebEngineProfile> profile(profile_);
    QTimer::singleShot(0, [profile]() {
      if (profile) profile->deleteLater();
    });
  }

  QUrl component() const override { return kBrowserComponent; }
  QObject* profile() const override { return profile_; }
  // In direct mode the page starts on its mirror; an address that is neither http nor https has
  // none and is returned unchanged.
  QUrl pageUrl(const std::string& payUrl) const override {
    const QUrl web(QString::fromStdString(payUrl));
    if (!direct_) return web;
    return payMirrorUrl(web).value_or(web);
  }

 private:
  std::shared_ptr<Shared> shared_;
  bool direct_;
  QQuickWebEngineProfile* profile_ = nullptr;
};

}  // namespace

void registerPayWebSchemes() {
  for (const char* name : {kPayMirrorHttps, kPayMirrorHttp}) {
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::HostAndPort);
    // Wrapped in QByteArray to compare the text, not the pointers. kxpays gets 443 and kxpay 80,
    // the defaults of the schemes they mirror, so an address without a port means the same on both
    // sides.
    scheme.setDefaultPort(QByteArray(name) == kPayMirrorHttps ? 443 : 80);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
  }
}

std::optional<QUrl> payMirrorUrl(const QUrl& web) {
  return swapScheme(web, "https", kPayMirrorHttps, "http", kPayMirrorHttp);
}

std::optional<QUrl> payWebUrl(const QUrl& mirror) {
  return swapScheme(mirror, kPayMirrorHttps, "https", kPayMirrorHttp, "http");
}

Task<std::string> QtWebEnginePayBrowser::runtimeVersion() {
  return Task<std::string>::fromValue(std::string(qWebEngineChromiumVersion()));
}

Task<std::string> QtWebEnginePayBrowser::dataRoot() {
  const QString root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  // An empty path means Qt found no such location; it is tested first so that makePrivateFolder is
  // not called with it.
  if (root.isEmpty() || !makePrivateFolder(root)) {
    return Task<std::string>::fromError(
        std::make_exception_ptr(async::StateError("no private application data folder")));
  }
  return Task<std::string>::fromValue(root.toStdString());
}

Task<std::shared_ptr<PayBrowserEnvironment>> QtWebEnginePayBrowser::createEnvironment(
    PayBrowserSetup setup, PayRequestHooks hooks) {
  // Checked before the profile is built, since its constructor already points the browser's
  // storage and cache at this folder.
  if (!makePrivateFolder(QString::fromStdString(setup.dataFolder))) {
    return Task<std::shared_ptr<PayBrowserEnvironment>>::fromError(
        std::make_exception_ptr(async::StateError("the browser data folder is not private")));
  }
  std::shared_ptr<PayBrowserEnvironment> env =
      std::make_shared<QtPayEnvironment>(setup, std::move(hooks), loop_);
  return Task<std::shared_ptr<PayBrowserEnvironment>>::fromValue(std::move(env));
}

}  // namespace korvix::screens
