// The start-up's view model: which of the three screens shows (splash, failure, root), the
// failure text's language, and for the root the theme, the locale and the launch gate.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>

namespace korvix::app {

class StartupVm : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
  Q_PROPERTY(bool failureChinese READ failureChinese NOTIFY changed)
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(QString locale READ locale NOTIFY changed)
  Q_PROPERTY(QColor background READ background NOTIFY changed)
  Q_PROPERTY(QColor foreground READ foreground NOTIFY changed)
  Q_PROPERTY(QColor primary READ primary CONSTANT)
  Q_PROPERTY(bool gateReady READ gateReady NOTIFY changed)
  Q_PROPERTY(QUrl homePage READ homePage NOTIFY changed)
  Q_PROPERTY(QString selectedNodeTitle READ selectedNodeTitle NOTIFY changed)
  // The home page's view models once the root exists; null before.
  Q_PROPERTY(QObject* home READ home NOTIFY changed)
  Q_PROPERTY(QObject* homePlacer READ homePlacer NOTIFY changed)
  Q_PROPERTY(QObject* homeConfirm READ homeConfirm NOTIFY changed)
  Q_PROPERTY(QObject* homeToasts READ homeToasts NOTIFY changed)
  // The node picker sheet's host and the network recovery dialog's host; null before the root.
  Q_PROPERTY(QObject* homePicker READ homePicker NOTIFY changed)
  Q_PROPERTY(QObject* recovery READ recovery NOTIFY changed)
  // The host of the dialogs above every screen; null before the root.
  Q_PROPERTY(QObject* dialogs READ dialogs NOTIFY changed)
  // The side drawer of the home page; null before the root.
  Q_PROPERTY(QObject* homeDrawer READ homeDrawer NOTIFY changed)
  // The routing rules page while it is on the navigator; null otherwise.
  Q_PROPERTY(QObject* routingPage READ routingPage NOTIFY routingPageChanged)
  // The payment notices shown over every screen; null before the root.
  Q_PROPERTY(QObject* paymentNotices READ paymentNotices NOTIFY changed)

 public:
  explicit StartupVm(QObject* parent = nullptr);

  QString phase() const { return phase_; }
  QString failureText() const;
  bool failureChinese() const { return failureChinese_; }
  bool dark() const { return dark_; }
  QString locale() const { return locale_; }
  QColor background() const;
  QColor foreground() const;
  QColor primary() const;
  bool gateReady() const { return gateReady_; }
  QUrl homePage() const { return homePage_; }
  QString selectedNodeTitle() const { return selectedNodeTitle_; }
  QObject* home() const { return home_; }
  QObject* homePlacer() const { return homePlacer_; }
  QObject* homeConfirm() const { return homeConfirm_; }
  QObject* homeToasts() const { return homeToasts_; }
  QObject* homePicker() const { return homePicker_; }
  QObject* recovery() const { return recovery_; }
  QObject* dialogs() const { return dialogs_; }
  QObject* paymentNotices() const { return paymentNotices_; }
  QObject* homeDrawer() const { return homeDrawer_; }
  void setHomeDrawer(QObject* drawer) {
    homeDrawer_ = drawer;
    emit changed();
  }
  QObject* routingPage() const { return routingPage_; }
  // Puts the routing rules page drawn with `page` on the navigator; the root tells when it has
  // gone through `routingPageClosed`.
  void showRoutingPage(QObject* page) {
    routingPage_ = page;
    emit routingPageChanged();
  }
  void setRoutingPageClosed(std::function<void()> fn) { routingPageClosed_ = std::move(fn); }
  Q_INVOKABLE void routingPageClosed() {
    routingPage_ = nullptr;
    emit routingPageChanged();
    if (routingPageClosed_) routingPageClosed_();
  }
  void setPaymentNotices(QObject* host) {
    paymentNotices_ = host;
    emit changed();
  }
  void setDialogs(QObject* host) {
    dialogs_ = host;
    emit changed();
  }
  void setHosts(QObject* picker, QObject* recovery) {
    homePicker_ = picker;
    recovery_ = recovery;
    emit changed();
  }
  void setHome(QObject* vm, QObject* placer, QObject* confirm, QObject* toasts) {
    home_ = vm;
    homePlacer_ = placer;
    homeConfirm_ = confirm;
    homeToasts_ = toasts;
    emit changed();
  }

  void showSplash();
  void showFailure(bool chinese);
  void showRoot();
  void setTheme(bool dark);
  void setLocale(const QString& locale);
  void setGateReady(bool ready);
  void setHomePage(const QUrl& url);
  void setSelectedNodeTitle(const QString& title);
  void setGateFirstFrame(std::function<void()> fn) { gateFirstFrame_ = std::move(fn); }
  void setQuit(std::function<void()> fn) { quit_ = std::move(fn); }

  // The launch gate drew its first frame.
  Q_INVOKABLE void gateShown();
  // Ctrl+Q once the root is up.
  Q_INVOKABLE void quit();

 signals:
  void changed();
  void routingPageChanged();

 private:
  void setPhase(const QString& phase);
  QString phase_ = QStringLiteral("splash");
  bool failureChinese_ = false;
  bool dark_ = true;
  QString locale_ = QStringLiteral("en");
  bool gateReady_ = false;
  QUrl homePage_;
  QString selectedNodeTitle_;
  QObject* home_ = nullptr;
  QObject* homePlacer_ = nullptr;
  QObject* homeConfirm_ = nullptr;
  QObject* homeToasts_ = nullptr;
  QObject* homePicker_ = nullptr;
  QObject* recovery_ = nullptr;
  QObject* dialogs_ = nullptr;
  QObject* paymentNotices_ = nullptr;
  QObject* homeDrawer_ = nullptr;
  QObject* routingPage_ = nullptr;
  std::function<void()> routingPageClosed_;
  std::function<void()> gateFirstFrame_;
  std::function<void()> quit_;
};

}  // namespace korvix::app
