// The root once the start-up stages end: the container over the platform's parts, the language
// and theme on the window, the recovery dialog, the tray, the home page and the session expiry
// made in that order, then the launch gate and the root's first frame.
#include <QDesktopServices>
#include <QQuickWindow>
#include <QUrl>
#include <memory>

#include "app/async/combinators.h"
#include "app/business/physical_http/qt/qt_process_http_client.h"
#include "app/root/desktop/qt/qt_desktop_window.h"
#include "app/root/providers/app_providers.h"
#include "app/root/session/session_expiry_hosting.h"
#include "app/root/startup/app_instance.h"
#include "app/root/startup/app_platform.h"
#include "app/root/startup/home_binding.h"
#include "app/root/startup/launch_gate.h"
#include "app/root/startup/root_hosts.h"
#include "app/shell/recovery/qt/recover_network_dialog_model.h"
#include "toolkit/method_channel.h"
#include "toolkit/method_result.h"

namespace korvix::app {

void QmlAppInstance::showRoot(startup::StartOverrides overrides) {
  if (closed_) return;
  providers::ProviderPlatform platform{executor_};
  platform.engine = engine_platform_ ? engine_platform_ : absentEngine();
  platform.processClients = business::qtProcessHttpClients();
  platform.systemLocales = locales();
  platform.openExternal = [](std::string uri) {
    return async::Task<bool>::fromValue(
        QDesktopServices::openUrl(QUrl(QString::fromStdString(uri), QUrl::StrictMode)));
  };
  platform.networkType = [this] { return connectivity_.networkType(); };
  platform.secrets = secrets();
  platform.settle = settle_;
  platform.rateLimit = rateLimit_;
  platform.connectDiag = connectDiag_;
  platform.debugConsole = debugConsole();
  if (!options_.apiBaseUrl.empty()) platform.baseUrl = options_.apiBaseUrl;
  platform.requestSender = [this](std::shared_ptr<business::ApiTransportLabel> label) {
    return requestSender(std::move(label));
  };
  providers_ = std::make_unique<providers::AppProviders>(std::move(platform), std::move(overrides));
  providers::AppProviders& p = *providers_;

  auto syncLocale = [this](l10n::AppLocale l) {
    vm_.setLocale(QString::fromUtf8(l10n::AppLocaleName(l)));
  };
  auto syncTheme = [this](theme::AppThemeMode m) {
    vm_.setTheme(m == theme::AppThemeMode::dark);
    dialogs_.setDark(m == theme::AppThemeMode::dark);
  };
  syncLocale(p.localeController().locale());
  syncTheme(p.themeMode().mode());
  subscriptions_.push_back(p.localeController().state().subscribe(syncLocale));
  subscriptions_.push_back(p.themeMode().state().subscribe(syncTheme));

  const startup::FirstSessionState& first = p.shellSessionInitialState();
  vm_.setSelectedNodeTitle(first.selected ? QString::fromStdString(first.selected->title)
                                          : QString());

  alert_ = std::make_unique<desktop::DesktopUserAlert>(desktopShellInvoke(),
                                                       std::make_shared<bool>(false), "Korvix");
  buildRecovery();
  buildDesktopShell();
  buildHome();
  // Made at once: the host reacts when the expired mark turns true, so a later one could miss
  // an expiry during the start-up.
  buildSessionExpiry();

  gate_ = startup::ShellLaunchGate::create(startup::LaunchGateDeps{
      [this] { return providers_->shellSession().state().bootstrapped; },
      [this] {
        const startup::FirstSessionState s = providers_->shellSession().state();
        return s.loggedIn || s.session.has_value();
      },
      [this] {
        return business::ShellSessionPrefs::readLoggedIn(providers_->sharedPreferences(),
                                                         providers_->apiEnvironment());
      },
      [this] { return providers_->shellSession().bootstrapShell(); },
      // A user other than the one the start opened with: someone else asked the service.
      [this, opened = first.session] {
        const std::optional<business::UserSession>& now =
            providers_->shellSession().state().session;
        return now.has_value() && now != opened;
      },
      &executor_, [this](std::exception_ptr e, bool) { notices_.backgroundFailed(e); }});
  subscriptions_.push_back(gate_->readyState().subscribe([this](bool r) { vm_.setGateReady(r); }));
  gate_->start();
  vm_.setGateReady(gate_->ready());
  vm_.setQuit([this] { requestQuit(); });
  vm_.setGateFirstFrame([this] {
    if (gate_) gate_->onFirstFrame();
  });

  vm_.setDialogs(&dialogs_);
  vm_.showRoot();
  // What start-up could not show: a mended settings file, no service, a full disk.
  notices_.attach([this](const notices::Notice& n) {
    if (home_ && providers_) {
      home_->toasts.show(
          {notices::noticeText(providers_->translations(), n), screens::AlertType::error});
    }
  });
  // A tunnel an earlier run left up (the host died while connected) is shown as it is.
  async::detach(
      p.connectionController().learnEngineAtStart(
          first.selected ? std::optional<std::string>(first.selected->key) : std::nullopt),
      nullptr);
  // The root answers close requests from now on: closing hides the window to the tray.
  desktop_->setPreventClose(true);
  QQuickWindow* w = rootWindow();
  QObject::connect(
      w, &QQuickWindow::frameSwapped, w,
      [this] {
        if (shell_ && !shellStarted_) {
          shellStarted_ = true;
          shell_->start();
          // Asked once per run, after the root's first frame.
          async::detach(alert_->requestPermission(), swallowed("notification permission"));
        }
      },
      Qt::SingleShotConnection);
}

// One call on "korvix/desktop_shell"; the reply is handed to the loop whatever thread it
// arrives on. The app ignores what the host answers.
desktop::DesktopShellInvoke QmlAppInstance::desktopShellInvoke() {
  toolkit::BinaryMessenger* messenger = context_.messenger;
  std::shared_ptr<async::RemotePoster> loop = executor_.remote();
  return
      [messenger, loop](std::string method,
                        toolkit::EncodableValue arguments) -> async::Task<toolkit::EncodableValue> {
        if (!messenger) return async::Task<toolkit::EncodableValue>::fromValue({});
        auto promise = std::make_shared<async::Promise<toolkit::EncodableValue>>();
        async::Task<toolkit::EncodableValue> reply = promise->task();
        auto answer = [promise, loop](toolkit::EncodableValue value) {
          loop->post([promise, value]() mutable { promise->setValue(std::move(value)); });
        };
        toolkit::MethodChannel(messenger, "korvix/desktop_shell")
            .InvokeMethod(method, arguments,
                          std::make_unique<toolkit::MethodResultFunctions>(
                              [answer](const toolkit::EncodableValue* v) {
                                answer(v ? *v : toolkit::EncodableValue());
                              },
                              [answer](const std::string&, const std::string&,
                                       const toolkit::EncodableValue*) { answer({}); },
                              [answer] { answer({}); }));
        return reply;
      };
}

// The network recovery dialog over the connection controller's recovery; one at a time, shared
// by the tray and the node picker.
void QmlAppInstance::buildRecovery() {
  providers::AppProviders& p = *providers_;
  recovery_ = std::make_unique<RecoveryHost>([&p] {
    shell::RecoverNetworkDialogDeps d{
        p.engine(), [&p]() -> const l10n::Translations& { return p.translations(); },
        [&p] { return p.connectionController().recoverDesktopNetwork(); }};
    return shell::RecoverNetworkDialogModel::create(std::move(d));
  });
}

// The session-expired dialog over every screen, then the sign-in dialog when the user agrees.
void QmlAppInstance::buildSessionExpiry() {
  providers::AppProviders& p = *providers_;
  business::AuthSessionCoordinator* coordinator = p.authSessionCoordinator().real();
  if (!coordinator || !home_) return;
  expiry_ = makeSessionExpiryHosting(SessionExpiryHostingDeps{
      p.authFlags(), *coordinator, p.sessionController(),
      QtSessionExpiryUiDeps{
          dialogs_, home_->toasts, screens::afterNextFrameOf(rootWindow()),
          [this] { return rootWindow() != nullptr && vm_.phase() == QLatin1String("root"); },
          [this]() -> async::Task<void> {
            if (!home_ || !home_->screens) return async::Task<void>::completed();
            return home_->screens->signIn();
          },
          [&p] { return p.localeController().locale() == l10n::AppLocale::zhCn; }},
      nullptr});
}

}  // namespace korvix::app
