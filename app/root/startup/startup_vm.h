// The start-up's view model: which of the three screens shows (splash, failure, root), the
// failure text's language, and for the root the theme, the locale and the launch gate.
#pragma once

#include <optional>
#include <string>

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <functional>

#include "app/root/startup/root_hosts.h"
#include "app/screens/drawer/drawer_vm.h"
#include "app/screens/home/home_vm.h"
#include "app/screens/payment/qml/payment_notice_host_vm.h"
#include "app/screens/routing/routing_rules_vm.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/widgets_vm.h"

namespace korvix::app {

class StartupVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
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
  Q_PROPERTY(korvix::screens::HomeVm* home READ home NOTIFY changed)
  Q_PROPERTY(korvix::screens::PopupPlacer* homePlacer READ homePlacer NOTIFY changed)
  Q_PROPERTY(korvix::screens::ConfirmDialogVm* homeConfirm READ homeConfirm NOTIFY changed)
  Q_PROPERTY(korvix::screens::ToastHostVm* homeToasts READ homeToasts NOTIFY changed)
  // The node picker sheet's host and the network recovery dialog's host; null before the root.
  Q_PROPERTY(korvix::app::NodePickerHost* homePicker READ homePicker NOTIFY changed)
  Q_PROPERTY(korvix::app::RecoveryHost* recovery READ recovery NOTIFY changed)
  // The host of the dialogs above every screen; null before the root.
  Q_PROPERTY(korvix::screens::DialogHostVm* dialogs READ dialogs NOTIFY changed)
  // The side drawer of the home page; null before the root.
  Q_PROPERTY(korvix::screens::DrawerVm* homeDrawer READ homeDrawer NOTIFY changed)
  // The routing rules page while it is on the navigator; null otherwise.
  Q_PROPERTY(
      korvix::screens::RoutingRulesVm* routingPage READ routingPage NOTIFY routingPageChanged)
  // The payment notices shown over every screen; null before the root.
  Q_PROPERTY(
      korvix::screens::PaymentNoticeHostVm* paymentNotices READ paymentNotices NOTIFY changed)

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
  screens::HomeVm* home() const { return home_; }
  screens::PopupPlacer* homePlacer() const { return homePlacer_; }
  screens::ConfirmDialogVm* homeConfirm() const { return homeConfirm_; }
  screens::ToastHostVm* homeToasts() const { return homeToasts_; }
  NodePickerHost* homePicker() const { return homePicker_; }
  RecoveryHost* recovery() const { return recovery_; }
  screens::DialogHostVm* dialogs() const { return dialogs_; }
  screens::PaymentNoticeHostVm* paymentNotices() const { return paymentNotices_; }
  screens::DrawerVm* homeDrawer() const { return homeDrawer_; }
  void setHomeDrawer(screens::DrawerVm* drawer) {
    homeDrawer_ = drawer;
    emit changed();
  }
  screens::RoutingRulesVm* routingPage() const { return routingPage_; }
  // Puts the routing rules page drawn with `page` on the navigator; the root tells when it has
  // gone through `routingPageClosed`.
  void showRoutingPage(screens::RoutingRulesVm* page) {
    routingPage_ = page;
    emit routingPageChanged();
  }
  void setRoutingPageClosed(std::function<void()> fn) { routingPageClosed_ = std::move(fn); }
  Q_INVOKABLE void routingPageClosed() {
    routingPage_ = nullptr;
    emit routingPageChanged();
    if (routingPageClosed_) routingPageClosed_();
  }
  void setPaymentNotices(screens::PaymentNoticeHostVm* host) {
    paymentNotices_ = host;
    emit changed();
  }
  void setDialogs(screens::DialogHostVm* host) {
    dialogs_ = host;
    emit changed();
  }
  void setHosts(NodePickerHost* picker, RecoveryHost* recovery) {
    homePicker_ = picker;
    recovery_ = recovery;
    emit changed();
  }
  void setHome(screens::HomeVm* vm, screens::PopupPlacer* placer, screens::ConfirmDialogVm* confirm,
               screens::ToastHostVm* toasts) {
    home_ = vm;
    homePlacer_ = placer;
    homeConfirm_ = confirm;
    homeToasts_ = toasts;
    emit changed();
  }

  void showSplash();
  // `detail` replaces the general text when the start failed for a reason the user can mend.
  void showFailure(bool chinese, std::optional<std::string> detail = std::nullopt);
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
  std::optional<std::string> failureDetail_;
  bool dark_ = true;
  QString locale_ = QStringLiteral("en");
  bool gateReady_ = false;
  QUrl homePage_;
  QString selectedNodeTitle_;
  screens::HomeVm* home_ = nullptr;
  screens::PopupPlacer* homePlacer_ = nullptr;
  screens::ConfirmDialogVm* homeConfirm_ = nullptr;
  screens::ToastHostVm* homeToasts_ = nullptr;
  NodePickerHost* homePicker_ = nullptr;
  RecoveryHost* recovery_ = nullptr;
  screens::DialogHostVm* dialogs_ = nullptr;
  screens::PaymentNoticeHostVm* paymentNotices_ = nullptr;
  screens::DrawerVm* homeDrawer_ = nullptr;
  screens::RoutingRulesVm* routingPage_ = nullptr;
  std::function<void()> routingPageClosed_;
  std::function<void()> gateFirstFrame_;
  std::function<void()> quit_;
};

}  // namespace korvix::app
