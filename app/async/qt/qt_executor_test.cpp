/*
 * Exercises QtExecutor against a real Qt event loop on the test's own thread. Posts, a cancelled
 * timer, a post from a worker thread and a sleeping coroutine are each queued first and then
 * pumped until their effect shows.
 */
#include "app/async/qt/qt_executor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>

#include "app/async/combinators.h"

namespace korvix::async {
namespace {

using namespace std::chrono_literals;

Task<int> sleepThenAdd(Executor::Duration d, int v) {
  co_await sleep(d);
  co_return v + 1;
}

// Spins the real Qt loop until `done` or a generous limit; the loop itself is what is tested.
template <class Done>
bool pumpUntil(Done done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  // Asks again, so a condition met in the last pass counts even when the time is up.
  return done();
}

TEST(QtExecutorTest, RunsPostsTimersAndCrossThreadWorkOnTheQtThread) {
  int argc = 1;
  char name[] = "app_async_qt_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  QtExecutor ex;
  EXPECT_EQ(Executor::current(), &ex);
  const auto loop = std::this_thread::get_id();

  std::vector<int> order;
  ex.post([&] { order.push_back(1); });
  TimerId cancelled = ex.postAfter(1ms, [&] { order.push_back(99); });
  ex.postAfter(5ms, [&] { order.push_back(3); });
  ex.post([&] { order.push_back(2); });
  // Were the 1 ms timer still live, 99 would land before the 5 ms timer's 3 and break the expected
  // order.
  EXPECT_TRUE(ex.cancel(cancelled));
  ASSERT_TRUE(pumpUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  bool onLoop = false;
  std::thread worker([&, remote = ex.remote()] {
    remote->post([&] { onLoop = std::this_thread::get_id() == loop; });
  });
  // The join ends the worker before pumping starts, so the callback can run only from the loop
  // below.
  worker.join();
  ASSERT_TRUE(pumpUntil([&] { return onLoop; }));

  Task<int> t = sleepThenAdd(2ms, 4);
  ASSERT_TRUE(pumpUntil([&] { return t.done(); }));
  EXPECT_EQ(t.result(), 5);
}

}  // namespace
}  // namespace korvix::async
