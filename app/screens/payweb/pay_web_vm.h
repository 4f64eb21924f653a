// The payment page's dialog and its close question as hosted dialogs, and the two entry points
// the pay flow calls. The browser itself comes from the platform (the Qt WebEngine layer in
// Korvix.PayWeb.Browser on Linux): the dialog loads the browser component that the prepared
// environment names into its body.
#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/screens/payment/pay_types.h"
#include "app/screens/payweb/pay_web_body.h"
#include "app/screens/widgets/dialog_host.h"

namespace korvix::screens {

// An environment whose browser is a QML component: the component, the object it takes as its
// browser profile, and the address it loads first for the payment page.
class PayBrowserView : public PayBrowserEnvironment {
 public:
  virtual QUrl component() const = 0;
  virtual QObject* profile() const = 0;
  virtual QUrl pageUrl(const std::string& payUrl) const = 0;
};

// What the payment page needs from the app (the integrator fills it from the container).
struct PayWebViewDeps {
  // The embedded browser (QtWebEnginePayBrowser where Qt WebEngine is built).
  PayBrowserPlatform& browser;
  // Whether a tunnel may be up now, as the plug-in decides (business::isNativeTunnelActive).
  std::function<async::Task<bool>()> tunnelUp;
  // business::physicalWebResourceResponse over the app's physical network.
  std::function<async::Task<std::optional<business::WebResourceResponse>>(
      business::WebResourceRequest)>
      fetchPhysical;
  // Opens an http or https link in the system browser.
  std::function<async::Task<bool>(std::string)> launchExternalUrl;
  // The error toast "Could not open the payment page".
  std::function<void()> showOpenFailed;
};

class PayWebViewVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool preparing READ preparing NOTIFY changed)
  Q_PROPERTY(bool ready READ ready NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  Q_PROPERTY(bool pageLoading READ pageLoading NOTIFY changed)
  Q_PROPERTY(bool closing READ closing NOTIFY changed)
  Q_PROPERTY(int progress READ progress NOTIFY changed)
  Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY changed)
  Q_PROPERTY(bool progressDeterminate READ progressDeterminate NOTIFY changed)
  // Set once the browser is ready.
  Q_PROPERTY(QUrl browserComponent READ browserComponent NOTIFY changed)
  Q_PROPERTY(QObject* browserProfile READ browserProfile NOTIFY changed)
  Q_PROPERTY(QUrl pageUrl READ pageUrl NOTIFY changed)
 public:
  // `ask` puts the close question.
  PayWebViewVm(PayWebViewDeps deps, std::string payUrl, PayPagePoller& poller,
               std::function<async::Task<std::optional<DesktopPayCloseAction>>()> ask);
  ~PayWebViewVm() override;

  // Prepares the browser and starts the paid check.
  void start() { body_->start(); }
  PayWebBody& body() { return *body_; }

  bool preparing() const { return body_->preparing(); }
  bool ready() const { return body_->ready(); }
  bool failed() const { return body_->failed(); }
  bool pageLoading() const { return body_->pageLoading(); }
  bool closing() const { return body_->closing(); }
  int progress() const { return body_->progress(); }
  bool progressVisible() const { return body_->progressVisible(); }
  bool progressDeterminate() const { return body_->progressDeterminate(); }
  QUrl browserComponent() const;
  QObject* browserProfile() const;
  QUrl pageUrl() const;

  Q_INVOKABLE void requestClose();
  Q_INVOKABLE void openInSystemBrowser(bool fromHeader);
  Q_INVOKABLE void loadStarted() { body_->loadStarted(); }
  Q_INVOKABLE void setProgress(int value) { body_->setProgress(value); }
  Q_INVOKABLE void loadFinished() { body_->loadFinished(); }
  Q_INVOKABLE void loadFailed() { body_->loadFailed(true); }

 signals:
  void changed();

 private:
  PayBrowserView* view() const;
  std::unique_ptr<PayWebBody> body_;
};

class PayCloseConfirmVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
 public:
  using DialogVm::DialogVm;
  // 0 = "I have paid", 1 = "Check later", 2 = "Abandon" (DesktopPayCloseAction's order); only
  // the first answer counts.
  Q_INVOKABLE void answer(int action) { close(action); }
};

inline const QUrl kPayWebViewDialogUrl{"qrc:/Korvix/PayWeb/PayWebViewDialog.qml"};
inline const QUrl kPayCloseConfirmUrl{"qrc:/Korvix/PayWeb/PayCloseConfirmDialog.qml"};

// The close question above every screen; none when it was dismissed otherwise.
async::Task<std::optional<DesktopPayCloseAction>> showDesktopPayCloseConfirmDialog(
    DialogHostVm& host);

// The payment page above every screen: none when it closed by itself (the order was paid),
// else the user's answer to the close question. A tap outside or the escape key never closes
// it; the escape key asks the close question.
async::Task<std::optional<DesktopPayCloseAction>> showDesktopPayWebViewSheet(DialogHostVm& host,
                                                                             PayWebViewDeps deps,
                                                                             std::string payUrl,
                                                                             PayPagePoller& poller);

// The action a dialog's value stands for; none for an invalid value or one out of range.
std::optional<DesktopPayCloseAction> payCloseActionOf(const QVariant& value);

}  // namespace korvix::screens
