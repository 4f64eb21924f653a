/*
 * Drives coroutine tasks, loops, combinators and ordering helpers on a VirtualExecutor, whose
 * clock the tests move themselves, so sleeps of seconds or hours need no real waiting. Small
 * helper coroutines sleep, fail or write to a Log, and the tests compare that log with the
 * expected order of events. An executor is built before a sleeping coroutine starts, because
 * sleep() looks up the thread's current loop and throws without one. Logs are passed by raw
 * pointer and must stay alive while a coroutine can still write to them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/async/combinators.h"
#include "app/async/errors.h"
#include "app/async/semaphore.h"
#include "app/async/serial_queue.h"
#include "app/async/single_flight.h"
#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/async/testing.h"
#include "app/async/virtual_executor.h"

namespace korvix::async {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// The log line carries the awaited value and the result is one higher, so a source of 41 gives
// "a=41" and 42. If the source fails, co_await throws and nothing is logged.
Task<int> awaitAndRecord(Task<int> source, Log* log, std::string name) {
  int v = co_await source;
  log->push_back(name + "=" + std::to_string(v));
  co_return v + 1;
}

// The body runs up to the sleep during the call, so the timer counts from the call and not from
// the first await. Several of these started together therefore sleep side by side.
Task<int> sleepThen(Executor::Duration d, int value) {
  co_await sleep(d);
  co_return value;
}

Task<int> failAfter(Executor::Duration d, std::string message) {
  co_await sleep(d);
  throw StateError(message);
}

// The opening mark is written during the call and the closing one after the sleep, so "a" leaves
// "a>" and "<a", and overlapping spans show up as interleaved marks.
Task<void> logSpan(Log* log, std::string name, Executor::Duration d) {
  log->push_back(name + ">");
  co_await sleep(d);
  log->push_back("<" + name);
}

Task<int> throwAtOnce() {
  throw TypeError("bad");
  // Never reached, but its presence makes the function a coroutine. Without it the throw would
  // leave the call itself instead of being stored in the task.
  co_return 0;
}

TEST(TaskTest, EagerValueAndExceptionWithoutSuspension) {
  VirtualExecutor ex;
  Task<int> ready = sleepThen(0ms, 7);
  EXPECT_FALSE(ready.done());  // a zero sleep still goes through the loop
  EXPECT_EQ(runToCompletion(ex, ready), 7);

  Task<int> failed = throwAtOnce();
  ASSERT_TRUE(failed.done());  // eager: the body ran to its throw before the call returned
  EXPECT_THROW(failed.result(), TypeError);
}

TEST(TaskTest, ManyAwaitersResumeThroughTheLoopNotInline) {
  VirtualExecutor ex;
  Promise<int> p;
  Log log;
  std::vector<Task<int>> waiters;
  // All three coroutines suspend on the same promise, so one setValue has to reach each of them,
  // in the order in which they began to wait.
  for (const char* name : {"a", "b", "c"}) waiters.push_back(awaitAndRecord(p.task(), &log, name));

  p.setValue(41);
  EXPECT_TRUE(log.empty()) << "completing a task must not run its awaiters on the spot";
  ex.runUntilIdle();
  EXPECT_EQ(log, (Log{"a=41", "b=41", "c=41"}));
  for (auto& w : waiters) EXPECT_EQ(w.result(), 42);

  // Awaiting a task that is already done continues at once with the same value.
  Task<int> late = awaitAndRecord(p.task(), &log, "late");
  EXPECT_TRUE(late.done());
  EXPECT_EQ(late.result(), 42);
}

TEST(TaskTest, AwaitersShareTheStoredException) {
  VirtualExecutor ex;
  Promise<int> p;
  Log log;
  Task<int> a = awaitAndRecord(p.task(), &log, "a");
  Task<int> b = awaitAndRecord(p.task(), &log, "b");
  p.fail(PlatformException("ENGINE_IPC", "down"));
  ex.runUntilIdle();
  // Each awaiter must rethrow the error with its own type and code intact; a wrapped or sliced
  // exception would miss the catch below.
  for (auto* t : {&a, &b}) {
    try {
      t->result();
      FAIL() << "expected a failure";
    } catch (const PlatformException& e) {
      EXPECT_EQ(e.code(), "ENGINE_IPC");
    }
  }
  // In both coroutines co_await threw before the push_back, so neither left a line.
  EXPECT_TRUE(log.empty());
}

TEST(TaskTest, DroppedPromiseFailsItsTaskAndOnlyFirstCompletionCounts) {
  VirtualExecutor ex;
  Task<int> t;
  {
    // The promise dies at the closing brace while its task lives on in t, which must then fail
    // rather than stay pending for good.
    Promise<int> p;
    t = p.task();
  }
  EXPECT_THROW(runToCompletion(ex, t), BrokenPromise);

  Promise<int> p;
  Task<int> once = p.task();
  // The first completion settles the task; the second value and the later failure are ignored
  // without throwing, so the result stays 1.
  p.setValue(1);
  p.setValue(2);
  p.fail(StateError("late"));
  EXPECT_EQ(once.result(), 1);

  Promise<int> moved;
  Task<int> overwritten = moved.task();
  moved = Promise<int>();  // the replaced completer is dropped
  EXPECT_THROW(overwritten.result(), BrokenPromise);
}

TEST(TaskTest, LoopShutdownDestroysSuspendedCoroutinesAndFailsTheirTasks) {
  // Declared outside the loop's scope so that the results can still be read after the executor has
  // been destroyed.
  Task<int> sleeping;
  Task<int> waiting;
  Promise<int> never;
  {
    VirtualExecutor ex;
    Log log;
    sleeping = sleepThen(1h, 1);
    // This one waits on the other task rather than on a timer, so shutdown has to fail a whole
    // chain of suspended coroutines, not just the one that sleeps.
    waiting = awaitAndRecord(sleeping, &log, "w");
    ex.runUntilIdle();
  }
  EXPECT_THROW(sleeping.result(), CancelledError);
  EXPECT_THROW(waiting.result(), CancelledError);
}

TEST(ExecutorTest, TimersFireInDueOrderAndCancelledOnesNever) {
  VirtualExecutor ex;
  Log log;
  auto at = [&](const char* name) { return [&log, name] { log.push_back(name); }; };
  ex.postAfter(30ms, at("30"));
  ex.postAfter(10ms, at("10a"));
  // Due between the 10 ms and 30 ms timers, so a failed cancel would show up in the log. The
  // second cancel returns false because the timer is no longer pending.
  TimerId dropped = ex.postAfter(20ms, at("20"));
  ex.postAfter(10ms, at("10b"));
  ex.postAfter(0ms, at("0"));
  ex.post(at("post"));
  EXPECT_TRUE(ex.cancel(dropped));
  EXPECT_FALSE(ex.cancel(dropped));

  ex.runUntilIdle();
  // Posted work runs ahead of the zero-delay timer although that timer was set first, and going
  // idle does not move the clock on to the 10 ms timers.
  EXPECT_EQ(log, (Log{"post", "0"}));
  ex.advance(15ms);
  // Timers with the same due time fire in the order in which they were set.
  EXPECT_EQ(log, (Log{"post", "0", "10a", "10b"}));
  EXPECT_EQ(ex.elapsed(), 15ms);
  ex.advance(1h);
  EXPECT_EQ(log, (Log{"post", "0", "10a", "10b", "30"}));
  EXPECT_FALSE(ex.hasPendingTimer());

  // A timer set by a timer callback for a time inside the advanced span fires in that span.
  Executor::TimePoint firedAt{};
  // The outer callback must see the clock at start + 5 ms, so that the inner timer falls due at
  // start + 10 ms. If advance() jumped straight to 20 ms, the inner one would be set for 25 ms and
  // not fire in this span.
  ex.postAfter(5ms, [&] { ex.postAfter(5ms, [&] { firedAt = ex.now(); }); });
  auto start = ex.now();
  ex.advance(20ms);
  EXPECT_EQ(firedAt - start, 10ms);
  EXPECT_EQ(ex.wallNow() - ex.wallNow(), Executor::Duration::zero());
}

TEST(ExecutorTest, CrossThreadPostsRunOnTheLoopInPostingOrder) {
  VirtualExecutor ex;
  const auto loop = std::this_thread::get_id();
  std::vector<int> seen;
  std::atomic<int> offLoop{0};
  std::thread worker([&, remote = ex.remote()] {
    for (int i = 0; i < 100; ++i) {
      // The index is captured by value because the callback runs long after its loop iteration has
      // ended. Only the loop thread touches `seen`, so the vector needs no lock.
      remote->post([&, i] {
        if (std::this_thread::get_id() != loop) ++offLoop;
        seen.push_back(i);
      });
    }
  });
  worker.join();
  // After the join all 100 callbacks are queued, but none may run until this thread drives the
  // loop.
  EXPECT_TRUE(seen.empty());
  ex.runUntilIdle();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(offLoop, 0);

  // A reply from a thread completes a promise on the loop, which resumes its awaiter there.
  Promise<int> p;
  Log log;
  Task<int> awaiting = awaitAndRecord(p.task(), &log, "reply");
  std::thread replier([remote = ex.remote(), p = std::move(p)]() mutable {
    auto shared = std::make_shared<Promise<int>>(std::move(p));
    remote->post([shared] { shared->setValue(5); });
  });
  replier.join();
  // The reply is 5 and the awaiting coroutine adds one, hence 6.
  EXPECT_EQ(runToCompletion(ex, awaiting, {.externalWait = 5000ms}), 6);
}

TEST(ExecutorTest, RemotePosterRefusesOnceTheLoopIsGoneAndCurrentIsScoped) {
  EXPECT_EQ(Executor::current(), nullptr);
  EXPECT_THROW(Executor::require(), StateError);
  std::shared_ptr<RemotePoster> remote;
  {
    VirtualExecutor outer;
    {
      // Executors nest on a thread: the inner one remembers the outer as its previous executor and
      // restores it when destroyed, so they must go in reverse order of construction.
      VirtualExecutor inner;
      EXPECT_EQ(Executor::current(), &inner);
    }
    EXPECT_EQ(Executor::current(), &outer);
    remote = outer.remote();
    // True means that the loop accepted the callback, not that it ran; this loop is never driven.
    EXPECT_TRUE(remote->post([] {}));
  }
  EXPECT_EQ(Executor::current(), nullptr);
  // Awaiting work on a thread without a loop fails the awaiting coroutine instead of hanging it.
  Promise<int> pending;
  Log log;
  Task<int> orphan = awaitAndRecord(pending.task(), &log, "orphan");
  ASSERT_TRUE(orphan.done());
  EXPECT_THROW(orphan.result(), StateError);
  bool ran = false;
  EXPECT_FALSE(remote->post([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(CombinatorTest, TimeoutLeavesTheTaskRunningAndDropsItsResult) {
  VirtualExecutor ex;
  Log log;
  // The test keeps its own handle to the work, so it can check the work separately from the
  // time-out wrapper. The wrapper fails at 2s, and the work ends at 5s, after the second advance.
  Task<void> slowWork = logSpan(&log, "slow", 5s);
  Task<void> slow = withTimeout(slowWork, 2s, "probe timed out");
  ex.advance(2s);
  ASSERT_TRUE(slow.done());
  try {
    slow.result();
    FAIL();
  } catch (const TimeoutError& e) {
    EXPECT_EQ(e.message(), "probe timed out");
  }
  EXPECT_FALSE(slowWork.done());
  ex.advance(3s);
  EXPECT_TRUE(slowWork.done());
  EXPECT_EQ(log, (Log{"slow>", "<slow"}));

  Task<int> fast = withTimeout(sleepThen(1s, 3), 2s);
  EXPECT_EQ(runToCompletion(ex, fast), 3);
  EXPECT_FALSE(ex.hasPendingTimer()) << "the time-out's timer must go when the task wins";

  // The stored exception is forwarded as it is, so a failure at 1s arrives as a StateError and not
  // as a TimeoutError.
  Task<int> failing = withTimeout(failAfter(1s, "inner"), 2s);
  EXPECT_THROW(runToCompletion(ex, failing), StateError);
}

TEST(CombinatorTest, WhenAllKeepsInputOrderAndRaisesTheFirstFailureInInputOrder) {
  VirtualExecutor ex;
  // The sleeps are already running when whenAll awaits them one by one, so the total is the
  // longest, 3s, and not the sum of 6s. They finish in the order 4, 2, 3, 1, yet the values keep
  // the input order.
  Task<std::vector<int>> all = whenAll(std::vector<Task<int>>{sleepThen(3s, 1), sleepThen(1s, 2),
                                                              sleepThen(2s, 3), sleepThen(0s, 4)});
  EXPECT_EQ(runToCompletion(ex, all), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(ex.elapsed(), 3s);

  // Outlasts both failures. "second" fails at 2s and "first" at 5s, but whenAll awaits in input
  // order, so it meets "first" first and raises it only once this task has ended at 9s.
  Task<int> later = sleepThen(9s, 0);
  Task<std::vector<int>> failed = whenAll(std::vector<Task<int>>{
      sleepThen(1s, 1), failAfter(5s, "first"), failAfter(2s, "second"), later});
  try {
    runToCompletion(ex, failed);
    FAIL();
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), "first");
  }
  EXPECT_TRUE(later.done()) << "whenAll reports only after every task has ended";

  // With nothing to await, the coroutine reaches its end during the call, so no loop pass is
  // needed.
  Task<void> none = whenAll(std::vector<Task<void>>{});
  EXPECT_TRUE(none.done());
}

TEST(CombinatorTest, DetachSendsOnlyFailuresToTheSink) {
  VirtualExecutor ex;
  std::vector<std::string> errors;
  // An exception_ptr does not reveal its type, so the sink rethrows it to reach the AppError
  // inside.
  auto sink = [&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const AppError& a) {
      errors.push_back(a.toString());
    }
  };
  detach(sleepThen(1s, 1), sink);
  detach(failAfter(2s, "lost"), sink);
  ex.advance(5s);
  EXPECT_EQ(errors, (std::vector<std::string>{"StateError: lost"}));
}

TEST(CombinatorTest, RunToCompletionReportsATaskThatCannotComplete) {
  VirtualExecutor ex;
  // Kept alive but never completed, so no timer or posted work can finish the task. The helper has
  // to report that instead of waiting forever.
  Promise<int> held;
  EXPECT_THROW(runToCompletion(ex, held.task()), StateError);
  Task<int> tooLate = sleepThen(48h, 1);
  EXPECT_THROW(runToCompletion(ex, tooLate, {.virtualLimit = 1h}), StateError);
}

TEST(CombinatorTest, OutcomeOfKeepsTheValueOrTheErrorAndNeverThrows) {
  VirtualExecutor ex;
  Outcome<int> value = runToCompletion(ex, outcomeOf(sleepThen(1s, 7)));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(value.value(), 7);

  // A failure after a suspension and one raised before the first suspension both arrive as the
  // error they were, and can be told apart by kind.
  Outcome<int> late = runToCompletion(ex, outcomeOf(failAfter(1s, "late")));
  Outcome<int> early = runToCompletion(ex, outcomeOf(throwAtOnce()));
  EXPECT_FALSE(late.ok());
  EXPECT_TRUE(late.failedWith<StateError>());
  // failedWith rethrows and catches by reference, so a base class matches as well as the exact
  // one.
  EXPECT_TRUE(late.failedWith<AppError>());
  EXPECT_FALSE(late.failedWith<TypeError>());
  EXPECT_TRUE(early.failedWith<TypeError>());
  // valueOr can be called only on an rvalue, since it moves the value or the fallback out.
  EXPECT_EQ(std::move(early).valueOr(-1), -1);
  EXPECT_THROW(late.rethrow(), StateError);

  Log log;
  Outcome<void> done = runToCompletion(ex, outcomeOf(logSpan(&log, "a", 1s)));
  EXPECT_TRUE(done.ok());
  EXPECT_NO_THROW(done.rethrow());
  EXPECT_EQ(log, (Log{"a>", "<a"}));
}

// Members are destroyed in reverse order, so the log and the queue go while the loop they were
// used with still exists.
struct QueueFixture {
  VirtualExecutor ex;
  SerialQueue queue;
  Log log;
};

// The closing mark is written before the failure is thrown, so a failing action still shows when
// it ended. The name is taken by value because the coroutine outlives the call.
Task<int> queued(Log* log, std::string name, Executor::Duration d, bool fail, int value) {
  log->push_back(name + ">");
  co_await sleep(d);
  log->push_back("<" + name);
  if (fail) throw StateError(name + " failed");
  co_return value;
}

TEST(SerialQueueTest, RunsInCallOrderOneAtATimeAndFailuresDoNotBlock) {
  QueueFixture f;
  Log* log = &f.log;
  Task<int> a = f.queue.run([log] { return queued(log, "a", 3s, false, 1); });
  Task<int> b = f.queue.run([log] { return queued(log, "b", 1s, true, 2); });
  Task<void> c = f.queue.run([log]() -> Task<void> {
    log->push_back("c");
    return Task<void>::completed();
  });
  // This action throws instead of returning a task; the error must land in d, and e must still get
  // its turn.
  Task<int> d = f.queue.run([]() -> Task<int> { throw ArgumentError("no task at all"); });
  Task<int> e = f.queue.run([log] { return queued(log, "e", 1s, false, 5); });
  EXPECT_EQ(f.log, (Log{"a>"})) << "later actions wait for their turn";

  // Run one at a time, the actions take 3s + 1s + 0 + 0 + 1s, which is the 5s checked below.
  EXPECT_EQ(runToCompletion(f.ex, e), 5);
  EXPECT_EQ(f.log, (Log{"a>", "<a", "b>", "<b", "c", "e>", "<e"}));
  EXPECT_EQ(a.result(), 1);
  EXPECT_THROW(b.result(), StateError);
  EXPECT_NO_THROW(c.result());
  EXPECT_THROW(d.result(), ArgumentError);
  EXPECT_EQ(f.ex.elapsed(), 5s);
  EXPECT_TRUE(f.queue.idle().done());
}

TEST(KeyedChainTest, SerialPerKeyConcurrentAcrossKeysAndForgetsIdleKeys) {
  VirtualExecutor ex;
  KeyedChain<int> chain;
  Log log;
  Log* l = &log;
  // a1 and a2 share key 1 and b1 has key 2, so a1 and b1 start at once. b1 ends at 1s, a1 fails at
  // 2s, and a2 then runs until 3s.
  Task<int> a1 = chain.run(1, [l] { return queued(l, "a1", 2s, true, 1); });
  Task<int> a2 = chain.run(1, [l] { return queued(l, "a2", 1s, false, 2); });
  Task<int> b1 = chain.run(2, [l] { return queued(l, "b1", 1s, false, 3); });
  EXPECT_EQ(log, (Log{"a1>", "b1>"}));
  EXPECT_EQ(runToCompletion(ex, a2), 2);
  EXPECT_THROW(a1.result(), StateError);
  EXPECT_EQ(b1.result(), 3);
  EXPECT_EQ(log, (Log{"a1>", "b1>", "<b1", "<a1", "a2>", "<a2"}));
  EXPECT_EQ(ex.elapsed(), 3s);
  // Lets follow-up work still queued when a2 completes run before the key count is read.
  ex.runUntilIdle();
  EXPECT_EQ(chain.size(), 0u);
}

TEST(SingleFlightTest, SharesRunningWorkAndClearsOnlyItsOwnSlot) {
  VirtualExecutor ex;
  SingleFlight<int> flight;
  int started = 0;
  // Builds an action that counts its runs and returns the run number, so a result of 1 from the
  // joined call proves that its own action was not invoked.
  auto work = [&started](Executor::Duration d) {
    return [&started, d] {
      ++started;
      return sleepThen(d, started);
    };
  };
  Task<int> first = flight.run(work(2s));
  Task<int> joined = flight.run(work(2s));
  EXPECT_TRUE(first.sameAs(joined));
  EXPECT_EQ(runToCompletion(ex, joined), 1);
  ex.runUntilIdle();
  EXPECT_FALSE(flight.running());

  Task<int> fresh = flight.run(work(1s));
  EXPECT_EQ(started, 2);
  EXPECT_FALSE(fresh.sameAs(first));

  // After clear() a new run takes the slot; the old work's completion must leave it alone.
  flight.clear();
  Task<int> replacement = flight.run(work(5s));
  // Ends the old 1s run while the replacement still has 4s to go; the slot must stay with the
  // replacement.
  ex.advance(1s);
  EXPECT_TRUE(fresh.done());
  EXPECT_TRUE(flight.running());
  EXPECT_TRUE(flight.run(work(1s)).sameAs(replacement));
  // The joined call did not invoke its action, leaving three runs: first, fresh and replacement.
  EXPECT_EQ(started, 3);

  // An action that throws before giving a task fails that call and leaves the slot empty.
  ex.advance(10s);
  Task<int> thrown = flight.run([]() -> Task<int> { throw ArgumentError("no task"); });
  EXPECT_THROW(thrown.result(), ArgumentError);
  EXPECT_FALSE(flight.running());

  // A failed run frees the slot as well.
  ex.advance(10s);
  Task<int> failing = flight.run([] { return failAfter(1s, "x"); });
  EXPECT_THROW(runToCompletion(ex, failing), StateError);
  ex.runUntilIdle();
  EXPECT_FALSE(flight.running());
}

// The name is logged only once a permit is granted, so the log shows the order of grants.
Task<void> holdPermit(AsyncSemaphore* sem, Log* log, std::string name, Executor::Duration d) {
  co_await sem->acquire();
  log->push_back(name);
  co_await sleep(d);
  sem->release();
}

TEST(AsyncSemaphoreTest, LimitsHoldersAndGrantsFirstComeFirstServed) {
  VirtualExecutor ex;
  AsyncSemaphore sem(2);
  Log log;
  std::vector<Task<void>> tasks;
  tasks.push_back(holdPermit(&sem, &log, "a", 3s));
  tasks.push_back(holdPermit(&sem, &log, "b", 1s));
  tasks.push_back(holdPermit(&sem, &log, "c", 1s));
  tasks.push_back(holdPermit(&sem, &log, "d", 1s));
  EXPECT_EQ(log, (Log{"a", "b"}));
  EXPECT_EQ(sem.waiting(), 2u);
  // b releases at 1s and lets c in; c releases at 2s and lets d in, while a keeps its permit until
  // 3s. At 3s both a and d release, so the last advance finds two permits free.
  ex.advance(1s);
  EXPECT_EQ(log, (Log{"a", "b", "c"}));
  ex.advance(1s);
  EXPECT_EQ(log, (Log{"a", "b", "c", "d"}));
  ex.advance(5s);
  EXPECT_EQ(sem.available(), 2u);
}

TEST(StateCellTest, ListenersRunSynchronouslyOnChangesAndUnsubscribeSafely) {
  StateCell<std::string> cell("idle");
  Log log;
  // Declared ahead of the first listener, whose callback captures it in order to cancel it.
  Subscription second;
  Subscription first = cell.subscribe([&](const std::string& v) {
    log.push_back("1:" + v);
    // Cancels a listener later in the same round, which must then be skipped, so "1:drop" stays
    // the last entry.
    if (v == "drop") second.cancel();
  });
  second = cell.subscribe([&](const std::string& v) { log.push_back("2:" + v); });
  {
    Subscription scoped = cell.subscribe([&](const std::string& v) { log.push_back("3:" + v); });
    cell.set("connecting");
  }
  EXPECT_EQ(log, (Log{"1:connecting", "2:connecting", "3:connecting"}));
  cell.set("connecting");
  EXPECT_EQ(log.size(), 3u) << "an unchanged value tells nobody";

  cell.set("drop");
  EXPECT_EQ(log.back(), "1:drop");
  EXPECT_EQ(cell.listenerCount(), 1u);

  // A listener that sets the cell again: each round carries its own value.
  log.clear();
  // The nested set() happens while "a" is being announced. The first listener must see "a" once
  // and then "b", without a stale or repeated value.
  Subscription chaser = cell.subscribe([&](const std::string& v) {
    if (v == "a") cell.set("b");
  });
  cell.set("a");
  EXPECT_EQ(log, (Log{"1:a", "1:b"}));
  EXPECT_EQ(cell.value(), "b");
  cell.update([](std::string& v) { v += "!"; });
  EXPECT_EQ(cell.value(), "b!");
}

}  // namespace
}  // namespace korvix::async
