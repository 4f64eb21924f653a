// The desktop's own ways of ending a program, each turned into the app's quit sequence: SIGTERM,
// SIGINT and SIGHUP (a log-out, `kill`, Ctrl+C in a terminal, a terminal closed), the session
// manager asking the program to save before it ends the session, the application's quit event
// (the session's end on some desktops) and, as the last chance, an event loop that ends without
// the quit sequence (aboutToQuit), where the sequence then runs in a loop of its own.
//
// The signal handler only writes the signal's number into a pipe; the quit starts on the event
// loop when the pipe's reading end turns readable.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "app/async/task.h"

class QSocketNotifier;
class QSessionManager;

namespace korvix::desktop {

class QtQuitRequests final : public QObject {
  Q_OBJECT
 public:
  // `quit` starts the quit sequence (or joins the running one) and completes when it ends;
  // `log` takes one line for each request.
  QtQuitRequests(std::function<async::Task<void>()> quit,
                 std::function<void(const std::string&)> log);
  ~QtQuitRequests() override;

  // Called by the quit sequence's last step: the application may end now, and requests that
  // arrive meanwhile are ignored.
  void exiting() { exiting_ = true; }

  // The longest the app waits, once its event loop has ended, for the quit sequence (its
  // teardown's limit and the tray's, with a margin).
  static constexpr int kLastChanceMs = 10'000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void request(const std::string& why);
  void onSignalPipe();
  void onCommitData(QSessionManager& manager);
  void onAboutToQuit();

  std::function<async::Task<void>()> quit_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool exiting_ = false;
};

}  // namespace korvix::desktop
