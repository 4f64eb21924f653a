// The home page's view model: the page controller's state and the app-wide values the page shows
// as properties, its actions as invokables. The composition root fills HomeVmDeps from its
// controllers (see the binding notes on each field).
#pragma once

#include <QObject>
#include <QQuickWindow>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>

#include "app/async/state_cell.h"
#include "app/screens/home/device_headers.h"
#include "app/screens/home/home_page_controller.h"
#include "app/screens/home/notify_pop.h"
#include "app/screens/node/node_latency_controller.h"
#include "app/screens/widgets/widgets_vm.h"
#include "app/shell/l10n/app_locale.h"
#include "app/shell/theme/theme.h"

namespace korvix::screens {

// The app-wide look the home bar changes: the theme (ThemeModeController::setMode) and the
// language (LocaleController::changeLocale).
class HomeAppearance {
 public:
  virtual ~HomeAppearance() = default;
  virtual async::Task<void> setTheme(theme::AppThemeMode mode) = 0;
  virtual async::Task<void> changeLocale(l10n::AppLocale locale) = 0;
};

// The notice banner's actions: the NotifyPopController's dismiss, and the notification detail
// dialog for the notice's id with an item made from it.
class HomeNoticeActions {
 public:
  virtual ~HomeNoticeActions() = default;
  virtual void dismissNotice() = 0;
  virtual void openNoticeDetail(HomeNotice notice) = 0;
};

struct HomeVmDeps {
  HomePageDeps page;
  // The ConnectionElapsedController's state.
  async::StateCell<std::chrono::seconds>& elapsed;
  // The NodeLatencyController's state; null when the page runs without one.
  async::StateCell<NodeLatencyUiState>* latency = nullptr;
  // The NotifyPopController's notice.
  async::StateCell<std::optional<HomeNotice>>& notice;
  // ThemeModeController::state(); LocaleController::state().
  async::StateCell<theme::AppThemeMode>& theme;
  async::StateCell<l10n::AppLocale>& locale;
  HomeAppearance& appearance;
  HomeNoticeActions& notices;
  DeviceHeaderRoles& deviceHeaders;
};

class DeviceHeadersVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool open READ open NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
 public:
  DeviceHeadersVm(async::Executor& executor, std::shared_ptr<DeviceHeadersDialog> dialog,
                  QObject* parent = nullptr);
  bool open() const { return dialog_->open().value(); }
  QString text() const { return QString::fromStdString(dialog_->text()); }
  Q_INVOKABLE void show();
  Q_INVOKABLE void copy();
  Q_INVOKABLE void share();
  Q_INVOKABLE void close() { dialog_->close(); }

 signals:
  void changed();

 private:
  async::Executor& executor_;
  std::shared_ptr<DeviceHeadersDialog> dialog_;
  async::Subscription sub_;
};

class HomeVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool dark READ dark NOTIFY changed)
  Q_PROPERTY(bool chinese READ chinese NOTIFY changed)
  Q_PROPERTY(QString languageLabel READ languageLabel NOTIFY changed)
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(bool allowConnect READ allowConnect NOTIFY changed)
  Q_PROPERTY(bool needLogin READ needLogin NOTIFY changed)
  Q_PROPERTY(bool showFreeTime READ showFreeTime NOTIFY changed)
  Q_PROPERTY(QString freeTimeLabel READ freeTimeLabel NOTIFY changed)
  Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedChanged)
  Q_PROPERTY(int elapsedSeconds READ elapsedSeconds NOTIFY elapsedChanged)
  Q_PROPERTY(bool radarRunning READ radarRunning NOTIFY changed)
  Q_PROPERTY(bool hasNode READ hasNode NOTIFY changed)
  Q_PROPERTY(QString nodeTitle READ nodeTitle NOTIFY changed)
  Q_PROPERTY(bool nodeVip READ nodeVip NOTIFY changed)
  // The selected node's icon address for the nation icon (loaded by the app, never by QML).
  Q_PROPERTY(QString nationIconUrl READ nationIconUrl NOTIFY changed)
  Q_PROPERTY(QString latencyKind READ latencyKind NOTIFY changed)  // none, ms, timeout, failed
  Q_PROPERTY(QString latencyMs READ latencyMs NOTIFY changed)      // "35", "999+"
  Q_PROPERTY(int signalPicture READ signalPicture NOTIFY changed)
  Q_PROPERTY(bool noticeVisible READ noticeVisible NOTIFY changed)
  Q_PROPERTY(QString noticeTitle READ noticeTitle NOTIFY changed)
  Q_PROPERTY(QString noticeDescription READ noticeDescription NOTIFY changed)
  Q_PROPERTY(korvix::screens::DeviceHeadersVm* deviceHeaders READ deviceHeaders CONSTANT)

 public:
  HomeVm(HomeVmDeps deps, QObject* parent = nullptr);
  ~HomeVm() override;

  HomePageController& controller() { return *controller_; }

  bool dark() const { return d_.theme.value() == theme::AppThemeMode::dark; }
  bool chinese() const { return d_.locale.value() == l10n::AppLocale::zhCn; }
  QString languageLabel() const {
    return chinese() ? QStringLiteral("中文") : QStringLiteral("En");
  }
  QString phase() const;
  bool allowConnect() const { return d_.page.session.value().allowConnect; }
  bool needLogin() const { return d_.page.session.value().needLogin; }
  bool showFreeTime() const;
  QString freeTimeLabel() const;
  QString elapsedText() const;
  int elapsedSeconds() const { return static_cast<int>(d_.elapsed.value().count()); }
  bool radarRunning() const { return controller_->radarRunning().value(); }
  bool hasNode() const { return d_.page.session.value().selectedNode.has_value(); }
  QString nodeTitle() const;
  bool nodeVip() const;
  QString nationIconUrl() const;
  QString latencyKind() const;
  QString latencyMs() const;
  int signalPicture() const { return signalPictureOf(d_.page.session.value().selectedNode); }
  bool noticeVisible() const { return d_.notice.value().has_value(); }
  QString noticeTitle() const;
  QString noticeDescription() const;
  DeviceHeadersVm* deviceHeaders() { return deviceHeaders_.get(); }

  Q_INVOKABLE void firstFrame();
  Q_INVOKABLE void connectTap();
  Q_INVOKABLE void pickNode();
  Q_INVOKABLE void signIn();
  Q_INVOKABLE void openPremium();
  Q_INVOKABLE void openDeviceHeaders() { deviceHeaders_->show(); }
  // Index 0 is the dark theme, any other the light one.
  Q_INVOKABLE void chooseTheme(int index);
  // "en" or "zhCn"; the popup closes once the change is done.
  Q_INVOKABLE void chooseLanguage(const QString& locale);
  Q_INVOKABLE void closeNotice();
  Q_INVOKABLE void tapNotice();
  // The bar's menu button: the shell opens the side drawer.
  Q_INVOKABLE void openDrawer() { emit drawerRequested(); }

 signals:
  void changed();
  void elapsedChanged();
  void languageChosen();
  void drawerRequested();

 private:
  LatencyLabel latency() const;
  void run(async::Task<void> t);

  HomeVmDeps d_;
  std::shared_ptr<HomePageController> controller_;
  std::unique_ptr<DeviceHeadersVm> deviceHeaders_;
  std::vector<async::Subscription> subs_;
};

}  // namespace korvix::screens
