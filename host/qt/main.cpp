// Korvix, the desktop program: one instance, a start-up log, the window with the app and the
// engine plug-in, and the event loop.
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/root/startup/app_entry.h"
#include "host/instance_check.h"
#include "host/qt/host_window.h"
#include "host/startup_log.h"
#include "korvix/platform/debugger_output.h"
#include "korvix/platform/single_instance.h"

int main(int argc, char** argv) {
  using namespace korvix;
  host::WriteStartupEvent("event=native_launch");
  // Declared ahead of the window, so the guard is destroyed after it and covers the whole run.
  std::unique_ptr<platform::SingleInstance> guard =
      platform::NewSystemSingleInstance(L"DESKTOP_HOST_WINDOW");
  // Holds the refusal text until a box can be shown: no QApplication exists during the check, and
  // a QMessageBox needs one.
  std::string refused_start;
  bool goes_on = host::CheckSingleInstance(host::InstanceCheckDeps{
      *guard, [](const char* e) { host::WriteStartupEvent(e); },
      [](const char* t) { platform::WriteDebuggerOutput(t); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
      [&refused_start](const std::string& message) { refused_start = message; }});
  if (!goes_on) {
    // An empty text means the check gave no message, so the program leaves with 1 and no box.
    if (!refused_start.empty()) {
      QApplication box_app(argc, argv);
      QMessageBox::critical(nullptr, QStringLiteral("Korvix"),
                            QString::fromStdString(refused_start));
    }
    return 1;
  }

  app::PrepareAppBeforeApplication();
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("com.korvixvpn"));
  QApplication::setApplicationName(QStringLiteral("Korvix"));
  QApplication::setApplicationVersion(QStringLiteral(KORVIX_APP_VERSION));

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // Constructed after `app`, so it is destroyed first, while the QApplication that its Qt objects
  // depend on still exists.
  host::HostWindow window(std::move(arguments));
  if (!window.Open()) {
    host::WriteStartupEvent("event=native_create_window_failed");
    return 1;
  }
  // The queued call makes BringForward run in the window's own thread, whichever thread delivers
  // the request. The method is looked up by name, so it must stay Q_INVOKABLE under that name. A
  // request that arrives before exec() waits in the event queue.
  guard->ServeShowRequests(
      [&window] { QMetaObject::invokeMethod(&window, "BringForward", Qt::QueuedConnection); });
  int rc = app.exec();
  host::WriteStartupEvent("event=native_message_loop_exit");
  guard->Release();
  return rc;
}
