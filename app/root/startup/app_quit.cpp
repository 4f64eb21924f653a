// The tray and the quit: the tray icon over the desktop shell, its entries, the desktop's own quit
// requests (signals, the session's end), and the quit with its confirmation when the teardown
// cannot confirm that the tunnel stopped.
#include <QIcon>
#include <QQuickWindow>
#include <QUrl>
#include <memory>

#include "app/async/combinators.h"
#include "app/root/desktop/qt/qt_desktop_window.h"
#include "app/root/desktop/qt/qt_quit_requests.h"
#include "app/root/desktop/qt/qt_tray_icon.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/app_instance.h"
#include "app/root/startup/app_parts.h"
#include "app/root/startup/app_platform.h"
#include "app/root/startup/startup_vm.h"
#include "app/screens/widgets/dialog_host.h"
#include "toolkit/method_channel.h"
#include "toolkit/method_result.h"

namespace korvix::app {

// The desktop's own requests to end (a signal, the session's end) join the root's quit; before the
// root is up there is nothing to take down, and the program ends at once.
async::Task<void> QmlAppInstance::runQuit() {
  if (parts_) return parts_->shell.runQuit();
  exitProcess(0);
  return async::Task<void>::completed();
}

namespace {

// One call on "korvix/desktop_shell"; the reply is handed to the loop whatever thread it
// arrives on. The app ignores what the host answers.
desktop::DesktopShellInvoke desktopShellInvoke(const RootSeat& seat) {
  toolkit::BinaryMessenger* messenger = seat.messenger;
  std::shared_ptr<async::RemotePoster> loop = seat.executor.remote();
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

}  // namespace

DesktopShellPart::DesktopShellPart(const RootSeat& seat, providers::AppProviders& p,
                                   RecoveryHost& recovery, desktop::DesktopQuitCoordinator& quit,
                                   AppParts& parts)
    : seat_(seat),
      p_(p),
      recovery_(recovery),
      quit_(quit),
      parts_(parts),
      alert_(desktopShellInvoke(seat), std::make_shared<bool>(false), "Korvix") {
  tray_ = new desktop::QtTrayIcon(
      QIcon(QStringLiteral(":/Korvix/Desktop/logo_tray.ico")),
      [this](int32_t id) { host_->onTrayMenuItemClick(id); }, [this] { host_->onTrayLeftClick(); },
      [this] {
        // Rebuilt before it opens: a mode chosen on another screen shows at once.
        async::detach(host_->openTrayMenu(), seat_.swallowed("tray menu"));
      },
      seat.rootWindow());
  roles_ = std::make_unique<DesktopShellRoles>(p);
  desktop::DesktopShellDeps d{seat.executor, seat.desktop, *tray_, *roles_, *roles_, *this};
  host_ = desktop::DesktopShellHost::create(std::move(d));
  // Every change of the language or the theme rebuilds the tray's menu once the tray is up.
  auto syncTray = [this] {
    if (started_) async::detach(host_->syncTrayMenu(), seat_.swallowed("tray menu"));
  };
  subs_.push_back(
      p.localeController().state().subscribe([syncTray](const l10n::AppLocale&) { syncTray(); }));
  subs_.push_back(
      p.themeMode().state().subscribe([syncTray](const theme::AppThemeMode&) { syncTray(); }));
  seat.desktop.setEventSink([this](desktop::WindowEvent e) { host_->onWindowEvent(e); });
}

DesktopShellPart::~DesktopShellPart() {
  seat_.desktop.setEventSink(nullptr);
  host_->dispose();
  host_.reset();
  delete tray_.data();
}

void DesktopShellPart::startOnce() {
  if (started_) return;
  started_ = true;
  host_->start();
  // Asked once per run, after the root's first frame.
  async::detach(alert_.requestPermission(), seat_.swallowed("notification permission"));
}

// Tray "Quit", Ctrl+Q, a close without a tray, the signals and the session's end: one quit at a
// time, through the quit coordinator.
void DesktopShellPart::requestQuit() { async::detach(runQuit(), seat_.swallowed("quit")); }

async::Task<void> DesktopShellPart::runQuit() {
  std::weak_ptr<int> alive = alive_;
  desktop::QuitSteps steps;
  steps.confirm = [this, alive] {
    if (alive.expired()) return async::Task<bool>::fromValue(false);
    return confirmQuit();
  };
  steps.destroyTray = [this, alive] {
    if (!alive.expired() && tray_) tray_->destroy();
    return async::Task<void>::completed();
  };
  steps.teardown = [this] { return p_.connectionController().ensureTornDownForQuit(); };
  steps.exit = [exit = seat_.exitProcess] { exit(0); };
  return quit_.run(std::move(steps));
}

// The teardown could not confirm that the tunnel stopped: the window comes back and the user
// decides. Only "Quit anyway" answers true.
async::Task<bool> DesktopShellPart::confirmQuit() {
  host_->showWindow();
  if (!seat_.rootWindow() || seat_.vm.phase() != QLatin1String("root")) co_return false;
  screens::DialogHostVm::Options options;
  options.dismissibleByBarrier();
  async::Task<QVariant> shown =
      seat_.dialogs.show(QUrl(QStringLiteral("qrc:/Korvix/App/QuitConfirmDialog.qml")),
                         std::make_unique<screens::DialogVm>(), std::move(options));
  const QVariant answer = co_await shown;
  co_return answer.isValid() && answer.toBool();
}

// The tray's entries: the recovery dialog, which runs the recovery on confirmation; the quit;
// the payment poll nudged when the window gains the focus.
async::Task<void> DesktopShellPart::openRecoveryDialog() { return recovery_.show(); }

void DesktopShellPart::quit() { requestQuit(); }

void DesktopShellPart::nudgePaymentPoll() {
  if (parts_.home.mounted && parts_.home.screens) parts_.home.screens->nudgePayPoll();
}

}  // namespace korvix::app
