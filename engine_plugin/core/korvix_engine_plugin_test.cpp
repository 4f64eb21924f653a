/*
 * Runs the plug-in inside a test host: a call goes out on the channel, reaches a dispatcher
 * supplied by the test, and its reply is collected back on the test's thread. Gates shared between
 * the test and the dispatcher fix the order of events where a race would otherwise decide it. Some
 * tests also install the event observer, which is global to the process, and remove it before the
 * containers it writes to go out of scope. The request id check at the end needs no host.
 */
#include "engine_plugin/core/korvix_engine_plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <chrono>
#include <thread>

#include "engine_plugin/core/plugin_events.h"
#include "engine_plugin/testhost/test_host.h"

namespace korvix_engine {
namespace {

using namespace std::chrono_literals;
using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;
using korvix::toolkit::MethodCall;
using korvix::toolkit::MethodResult;
using testing::Reply;
using testing::TestHost;

// A gate that a test opens once.
class Gate {
 public:
  // The flag changes under the mutex, so a waiter cannot check it, miss the notification and then
  // sleep. An opened gate stays open, and later waits return at once.
  void Open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // The predicate covers both a gate opened earlier and a spurious wake-up. There is no time
  // limit: a gate that nobody opens hangs the test.
  void Wait() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// 7 gives "m7". The longest 32-bit value, "m-2147483648", takes 13 bytes with its terminator, so
// 16 are enough.
std::string CallName(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "m%d", i);
  return buf;
}

// Gives each test its own host. The test registers its dispatcher before it sends anything; a
// fatal failure in SetUp keeps the test body from running.
class PluginCore : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = TestHost::Create();
    // Windows under Wine run only with a display; there a missing window is a fault.
    ASSERT_NE(host_, nullptr) << "no window could be created";
  }
  // The callback borrows `d` and moves it out, so it has to run once, before this method returns.
  void Register(MethodDispatcher d) {
    host_->Register([&](KorvixDesktopPluginRegistrarRef ref) {
      KorvixEnginePlugin::RegisterWithRegistrar(korvix::toolkit::RegistrarFromHandle(ref),
                                                std::move(d));
    });
  }
  // Outlives the locals of a test body. A dispatcher that captures locals by reference must
  // therefore be done with its calls when the body ends; the tests with gates share their state
  // through shared pointers instead.
  std::unique_ptr<TestHost> host_;
};

TEST_F(PluginCore, CallsRunInOrderOnOneWorkerAndRepliesArriveInOrder) {
  std::mutex mu;
  std::vector<std::string> ran;
  std::set<std::thread::id> threads;
  const auto platform = std::this_thread::get_id();
  Register([&](const MethodCall& call, std::shared_ptr<MethodResult> result) {
    {
      std::lock_guard<std::mutex> l(mu);
      ran.push_back(call.method);
      threads.insert(std::this_thread::get_id());
    }
    // Answered after the call is recorded, so a reply that has arrived proves that its entry in
    // `ran` exists.
    result->Success(EncodableValue(call.method));
  });
  constexpr int kCalls = 30;
  // No wait between the sends, so calls can pile up behind the worker and a wrong order has a
  // chance to show.
  for (int i = 0; i < kCalls; ++i) host_->Send(CallName(i), EncodableValue());
  ASSERT_TRUE(host_->WaitForReplies(kCalls));
  ASSERT_EQ(host_->replies().size(), static_cast<size_t>(kCalls));
  // `ran` is read without its mutex: all 30 replies are in, and no dispatcher call is left to
  // write to it.
  for (int i = 0; i < kCalls; ++i) {
    const Reply& r = host_->replies()[i].second;
    EXPECT_EQ(r.kind, Reply::Kind::kSuccess);
    EXPECT_TRUE(r.value == EncodableValue(CallName(i)));
    EXPECT_TRUE(r.on_platform_thread);
    EXPECT_EQ(ran[i], CallName(i));
  }
  // A second worker could add another thread id to the set; exactly one id, different from the
  // test's own, is expected.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(platform), 0u);
}

// "slow" is sent first but parked behind the gate. If its body held the worker, "fast" could not
// be answered and the first wait would fail.
TEST_F(PluginCore, ARequestThreadDoesNotHoldUpTheNextCall) {
  auto gate = std::make_shared<Gate>();
  Register([gate](const MethodCall& call, std::shared_ptr<MethodResult> result) {
    if (call.method == "slow") {
      // ASSERT_TRUE returns from this lambda only, not from the test. The thread holds its own
      // reference to `result`, as the dispatcher returns before the answer is given.
      ASSERT_TRUE(StartCallThread([gate, result] {
        gate->Wait();
        result->Success(EncodableValue("slow"));
      }));
      return;
    }
    result->Success(EncodableValue(call.method));
  });
  host_->Send("slow", EncodableValue(), "slow");
  host_->Send("fast", EncodableValue(), "fast");
  ASSERT_TRUE(host_->WaitForReplies(1));
  EXPECT_EQ(host_->replies()[0].first, "fast");
  // Opened only after "fast" has been checked, which makes the reply order certain rather than
  // likely.
  gate->Open();
  ASSERT_TRUE(host_->WaitForReplies(2));
  EXPECT_EQ(host_->replies()[1].first, "slow");
}

// Covers an exception before any answer, which must come back as an error carrying the exception's
// text, and one after an answer, where the first answer must stand.
TEST_F(PluginCore, AFailingBodyIsAnsweredAndTheWorkerGoesOn) {
  Register([](const MethodCall& call, std::shared_ptr<MethodResult> result) {
    if (call.method == "throw") throw std::runtime_error("boom");
    if (call.method == "answer then throw") {
      result->Success(EncodableValue(1));
      throw std::runtime_error("late");
    }
    result->Success();
  });
  Reply r = host_->Call("throw", EncodableValue());
  EXPECT_EQ(r.kind, Reply::Kind::kError);
  EXPECT_EQ(r.code, "internal");
  EXPECT_EQ(r.message, "boom");
  r = host_->Call("answer then throw", EncodableValue());
  EXPECT_EQ(r.kind, Reply::Kind::kSuccess);
  EXPECT_TRUE(r.value == EncodableValue(1));
  // An answer to a third call shows that neither exception ended the worker.
  EXPECT_EQ(host_->Call("next", EncodableValue()).kind, Reply::Kind::kSuccess);
}

TEST_F(PluginCore, TeardownDropsQueuedCallsAndWaitsForTheRunningOne) {
  // The shared state is captured by value, so the worker and the extra thread keep it alive
  // however long they run.
  auto gate = std::make_shared<Gate>();
  auto started = std::make_shared<Gate>();
  auto ran = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto own_thread_ended = std::make_shared<std::atomic<bool>>(false);
  Register([=](const MethodCall& call, std::shared_ptr<MethodResult> result) {
    if (call.method == "own thread") {
      ASSERT_TRUE(StartCallThread([gate, result, own_thread_ended] {
        gate->Wait();
        result->Success();
        *own_thread_ended = true;
      }));
      return;
    }
    // Counts calls that occupy the worker. "own thread" returns before this line, so "running"
    // alone gives 1 and a queued call that slipped through would give 2 or 3.
    ++*ran;
    started->Open();
    gate->Wait();
    result->Success();  // the plug-in's replies are closed by now: dropped
    *finished = true;
  });
  host_->Send("own thread", EncodableValue());
  host_->Send("running", EncodableValue());
  host_->Send("queued 1", EncodableValue());
  host_->Send("queued 2", EncodableValue());
  // Once "running" has begun, first-in first-out order means "own thread" was already dispatched
  // and both queued calls still wait behind the busy worker.
  started->Wait();
  size_t delegates = host_->controller().delegate_count();
  EXPECT_EQ(delegates, 1u);
  // The running calls end once the teardown has dropped the queue and begun to wait.
  std::mutex mu;
  std::vector<std::string> events;
  // The teardown's own event opens the gate. Opening it before DestroyController would free the
  // worker to take the queued calls and spoil the count.
  SetPluginEventObserver([&](std::string_view e, std::string_view) {
    {
      std::lock_guard<std::mutex> l(mu);
      events.emplace_back(e);
    }
    if (e == "plugin_threads_wait") gate->Open();
  });
  host_->DestroyController();
  SetPluginEventObserver(nullptr);
  std::lock_guard<std::mutex> l(mu);
  // Both threads had ended when the teardown returned, and the worker took no dropped call.
  EXPECT_TRUE(*finished);
  EXPECT_TRUE(*own_thread_ended);
  EXPECT_EQ(*ran, 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "plugin_threads_wait"), 1);
  // Compared by prefix because an event may carry key=value pairs after its name.
  EXPECT_EQ(
      std::count_if(events.begin(), events.end(),
                    [](const std::string& e) { return e.rfind("plugin_threads_left", 0) == 0; }),
      0);
  // The condition is never true, so messages are pumped for the full 100 ms and a reply wrongly
  // left in the queue would have time to arrive.
  host_->window().PumpUntil([] { return false; }, 100ms);
  EXPECT_TRUE(host_->replies().empty());
}

TEST_F(PluginCore, RepliesToAGoneWindowAreDroppedAndFreed) {
  std::vector<std::string> events;
  std::mutex mu;
  SetPluginEventObserver([&](std::string_view e, std::string_view) {
    std::lock_guard<std::mutex> l(mu);
    events.emplace_back(e);
  });
  auto gate = std::make_shared<Gate>();
  auto done = std::make_shared<Gate>();
  auto next_began = std::make_shared<Gate>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  Register([=](const MethodCall&, std::shared_ptr<MethodResult> result) {
    // fetch_add returns the old count: the first call sees 0 and goes on to the gate, while later
    // ones only signal that they began and leave without an answer.
    if (calls->fetch_add(1) > 0) {
      next_began->Open();
      return;
    }
    gate->Wait();
    result->Success(EncodableValue("late"));
    result.reset();  // the reply (and the toolkit's callback it holds) goes before the test looks
    done->Open();
  });
  // A copy of the token lives in the reply callback, so the weak pointer expires only when that
  // callback has been destroyed.
  auto token = std::make_shared<int>(0);
  auto weak = std::weak_ptr<int>(token);
  host_->controller().engine_messenger()->Send(
      "korvix_engine", nullptr, 0, [](std::vector<uint8_t>) {});  // not a call: empty reply
  auto call = korvix::toolkit::StandardMethodCodec::EncodeMethodCall({"m", EncodableValue()});
  host_->controller().engine_messenger()->Send("korvix_engine", call.data(), call.size(),
                                               [token](std::vector<uint8_t>) { FAIL(); });
  // Leaves the callback's copy as the last owner of the token.
  token.reset();
  // The window goes before the gate opens, so the first call's reply is certain to be posted to a
  // window that no longer exists.
  host_->window().Destroy();
  gate->Open();
  done->Wait();
  // The worker lets go of a call after its body returns; once the next call has begun, the
  // first one is gone.
  host_->controller().engine_messenger()->Send("korvix_engine", call.data(), call.size(),
                                               [](std::vector<uint8_t>) {});
  next_began->Wait();
  SetPluginEventObserver(nullptr);
  // The worker may still hold its own reference for a moment after the body returns.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!weak.expired() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(weak.expired());  // the toolkit's reply went with the dropped task
  std::lock_guard<std::mutex> l(mu);
  EXPECT_NE(std::find(events.begin(), events.end(), "channel_result_post_failed"), events.end());
}

// Call waits for its reply, so the events of one call are complete before the next begins and the
// whole list can be compared, extra events included. "status" is expected under the name "other".
TEST_F(PluginCore, EventsCarryTheRequestIdAndOtherMessagesAreLeftAlone) {
  std::vector<std::pair<std::string, std::string>> events;
  std::mutex mu;
  SetPluginEventObserver([&](std::string_view e, std::string_view id) {
    std::lock_guard<std::mutex> l(mu);
    events.emplace_back(e, id);
  });
  Register([](const MethodCall&, std::shared_ptr<MethodResult> result) { result->Success(); });
  EncodableMap args{{EncodableValue("diagnosticRequestId"), EncodableValue("12_3")}};
  host_->Call("stop", EncodableValue(args));
  host_->Call("directNetworkHttp", EncodableValue());
  host_->Call("status", EncodableValue());
  SetPluginEventObserver(nullptr);
  std::vector<std::pair<std::string, std::string>> want = {
      {"channel_call method=stop", "12_3"},
      {"channel_worker_begin", "12_3"},
      {"channel_result_post", "12_3"},
      {"channel_result_deliver", "12_3"},
      {"channel_call method=directNetworkHttp", ""},
      {"channel_worker_begin", ""},
      {"channel_result_post", ""},
      {"channel_result_deliver", ""},
      {"channel_call method=other", ""},
      {"channel_worker_begin", ""},
      {"channel_result_post", ""},
      {"channel_result_deliver", ""},
  };
  EXPECT_EQ(events, want);

  EXPECT_FALSE(host_->controller()
                   .HandleTopLevelWindowProc(host_->window().root(), kPostedResultMessage + 1, 0, 0)
                   .has_value());
  // A stray 0x84A7 (from anyone) finds no queued reply and runs nothing.
  EXPECT_EQ(host_->controller().HandleTopLevelWindowProc(host_->window().root(),
                                                         kPostedResultMessage, 0, 0),
            0);
}

// A text is taken whole or not at all: 64 digits pass, while 65 give an empty id, not a shortened
// one. The number 12 fails because it is not a string.
TEST(DiagnosticRequestId, KeepsOnlyShortDigitAndUnderscoreTexts) {
  auto id = [](EncodableValue v) {
    return DiagnosticRequestId(
        EncodableValue(EncodableMap{{EncodableValue("diagnosticRequestId"), std::move(v)}}));
  };
  EXPECT_EQ(id(EncodableValue("0_9")), "0_9");
  EXPECT_EQ(id(EncodableValue(std::string(64, '7'))), std::string(64, '7'));
  EXPECT_EQ(id(EncodableValue(std::string(65, '7'))), "");
  EXPECT_EQ(id(EncodableValue("")), "");
  EXPECT_EQ(id(EncodableValue("12a")), "");
  EXPECT_EQ(id(EncodableValue("1 2")), "");
  EXPECT_EQ(id(EncodableValue(12)), "");
  EXPECT_EQ(DiagnosticRequestId(EncodableValue()), "");
}

}  // namespace
}  // namespace korvix_engine
