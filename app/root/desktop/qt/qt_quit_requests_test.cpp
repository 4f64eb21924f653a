#include "app/root/desktop/qt/qt_quit_requests.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QTimer>
#include <string>
#include <vector>

#include "app/async/combinators.h"
#include "app/async/qt/qt_executor.h"

namespace korvix::desktop {
namespace {

using namespace std::chrono_literals;

// A quit sequence that takes a while on the loop, then ends the application as the app's does.
struct Quit {
  int runs = 0;
  QtQuitRequests* requests = nullptr;
  std::vector<std::string> log;
  std::optional<async::Task<void>> inFlight;
  async::Task<void> operator()() {
    if (inFlight && !inFlight->done()) return *inFlight;
    ++runs;
    inFlight = body(this);
    return *inFlight;
  }
  static async::Task<void> body(Quit* q) {
    co_await async::sleep(200ms);
    q->requests->exiting();
    QCoreApplication::exit(0);
  }
};

// The desktop's ways of ending the program, each on a running event loop: the quit sequence runs
// once and ends the loop itself.
TEST(QtQuitRequests, SignalsTheApplicationsQuitAndTheLoopsEndRunTheQuitOnce) {
  int argc = 1;
  char name[] = "qt_quit_requests_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  async::QtExecutor loop;
  struct Case {
    const char* name;
    std::function<void()> end;
    const char* why;  // as the log names it
  };
  const std::vector<Case> cases{
      {"SIGTERM and SIGINT together",
       [] {
         ::raise(SIGTERM);
         ::raise(SIGINT);
       },
       "SIGTERM"},
      {"SIGHUP", [] { ::raise(SIGHUP); }, "SIGHUP"},
      // The session's end on some desktops, or a quit from outside the app.
      {"the application's quit", [] { QCoreApplication::quit(); }, "the application's quit"},
      // The loop ended without the quit: the quit still runs, before exec returns.
      {"the loop's end", [] { QCoreApplication::exit(3); }, "the end of the event loop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Quit quit;
    QtQuitRequests requests([&quit] { return quit(); },
                            [&quit](const std::string& line) { quit.log.push_back(line); });
    quit.requests = &requests;
    QTimer::singleShot(0, c.end);
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });  // a hang ends the case
    const int rc = app.exec();
    EXPECT_EQ(quit.runs, 1);
    ASSERT_TRUE(quit.inFlight);
    EXPECT_TRUE(quit.inFlight->done());
    EXPECT_NE(rc, 99);
    EXPECT_EQ(quit.log,
              std::vector<std::string>{std::string("KorvixApp: quit requested by ") + c.why});
  }
}

}  // namespace
}  // namespace korvix::desktop
