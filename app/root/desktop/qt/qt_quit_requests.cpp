#include "app/root/desktop/qt/qt_quit_requests.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>

#include "app/async/combinators.h"

namespace korvix::desktop {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe is the process's, made once: the handler may run on any thread at any time, also
// while an instance is being made or destroyed.
int g_pipe[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved = errno;
  const char number = static_cast<char>(sig);
  if (g_pipe[1] >= 0) (void)!::write(g_pipe[1], &number, 1);
  errno = saved;
}

bool MakePipe() {
  if (g_pipe[0] >= 0) return true;
  return ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

// A signal the process was started with ignored (nohup, a background job) stays ignored.
void Install(bool on) {
  for (int sig : kSignals) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = on ? OnSignal : SIG_DFL;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    ::sigaction(sig, &act, nullptr);
  }
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

}  // namespace

QtQuitRequests::QtQuitRequests(std::function<async::Task<void>()> quit,
                               std::function<void(const std::string&)> log)
    : quit_(std::move(quit)), log_(std::move(log)) {
  if (MakePipe()) {
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this,
                     [this] { onSignalPipe(); });
    Install(true);
  } else {
    log_("KorvixApp: no quit on signals: cannot make the signal pipe");
  }
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(gui, &QGuiApplication::commitDataRequest, this,
                     [this](QSessionManager& m) { onCommitData(m); });
  }
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->installEventFilter(this);
    QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { onAboutToQuit(); });
  }
}

QtQuitRequests::~QtQuitRequests() {
  if (notifier_) {
    Install(false);
    notifier_.reset();
  }
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void QtQuitRequests::request(const std::string& why) {
  if (exiting_) return;
  log_("KorvixApp: quit requested by " + why);
  async::detach(quit_(), [](std::exception_ptr) {});
}

void QtQuitRequests::onSignalPipe() {
  char numbers[16];
  ssize_t n;
  int first = 0;
  while ((n = ::read(g_pipe[0], numbers, sizeof numbers)) > 0) {
    if (first == 0) first = numbers[0];
  }
  // Signals that come together make one request (named for the first); the quit sequence joins
  // any that follow.
  if (first != 0) request(SignalName(first));
}

// The session is ending: the quit starts now, while the session manager still waits for us.
void QtQuitRequests::onCommitData(QSessionManager&) { request("the session's end"); }

bool QtQuitRequests::eventFilter(QObject* watched, QEvent* event) {
  // The application's quit event (the session's end, a quit of the application from outside
  // the app) is taken over: the quit sequence ends the application itself.
  if (event->type() == QEvent::Quit && watched == QCoreApplication::instance() && !exiting_) {
    request("the application's quit");
    return true;
  }
  return false;
}

// The event loop ended without the quit sequence: it runs now, in a loop of its own, bounded.
void QtQuitRequests::onAboutToQuit() {
  if (exiting_) return;
  log_("KorvixApp: quit requested by the end of the event loop");
  async::Task<void> done = quit_();
  QElapsedTimer clock;
  clock.start();
  QTimer tick;  // wakes the wait below, so that the limit is seen
  tick.start(20);
  while (!done.done() && !exiting_ && clock.elapsed() < kLastChanceMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace korvix::desktop
