// Method channels, the registrar and window-message posting on a real window where the build
// has one (Win32, under Wine with a display) and on the fake elsewhere.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "toolkit/fake_window_messages.h"
#include "toolkit/method_channel.h"
#include "toolkit/test_window.h"
#include "toolkit/view_controller.h"

namespace korvix::toolkit {
namespace {

using namespace std::chrono_literals;

// The tests here drive method channels, plug-in registrars and the window task queue from end to
// end. In the channel tests a ViewController supplies the messenger, and each answer that arrives
// is stored as one of these records, so that kind, order and number can be compared afterwards.
// The Posting tests instead connect a test window's handler to WindowTaskQueue::Drain, so posted
// work runs only while the window is pumped. Several tests use a shared_ptr's use count to show
// that dropped closures were really freed.
struct Captured {
  std::string kind;  // "success", "error", "notImplemented"
  EncodableValue value = {};
  std::string code = {};
  std::string message = {};
};

// Each callback holds its own reference to the vector, so a result object may outlive the caller's
// scope. A null value or null details pointer is stored as a default EncodableValue.
std::unique_ptr<MethodResult> Capture(std::shared_ptr<std::vector<Captured>> out) {
  return std::make_unique<MethodResultFunctions>(
      [out](const EncodableValue* v) {
        out->push_back({"success", v ? *v : EncodableValue()});
      },
      [out](const std::string& c, const std::string& m, const EncodableValue* d) {
        out->push_back({"error", d ? *d : EncodableValue(), c, m});
      },
      [out] { out->push_back({"notImplemented"}); });
}

// Five calls go out and four answers are expected, all of them in before InvokeMethod returns,
// since nothing is pumped in between.
TEST(MethodChannel, AnswersTravelAsEnvelopes) {
  ViewController vc(nullptr, std::make_shared<FakeWindowMessages>());
  MethodChannel channel(vc.engine_messenger(), "ch");
  channel.SetMethodCallHandler([](const MethodCall& call, std::unique_ptr<MethodResult> r) {
    if (call.method == "ok") {
      r->Success(call.arguments);
      r->Error("late", "ignored");  // a second answer is ignored
    } else if (call.method == "fail") {
      r->Error("code", "text", EncodableValue(3));
    } else if (call.method == "drop") {
      // Destroyed unanswered: the caller hears nothing.
    } else {
      r->NotImplemented();
    }
  });
  auto got = std::make_shared<std::vector<Captured>>();
  channel.InvokeMethod("ok", EncodableValue("v"), Capture(got));
  channel.InvokeMethod("fail", EncodableValue(), Capture(got));
  channel.InvokeMethod("drop", EncodableValue(), Capture(got));
  channel.InvokeMethod("other", EncodableValue(), Capture(got));
  // The temporary channel is gone at the end of this statement, so its answer has to arrive within
  // the call.
  MethodChannel(vc.engine_messenger(), "unhandled").InvokeMethod("m", {}, Capture(got));
  // The unanswered "drop" leaves no record, so the later answers move up: "other" is at index 2
  // and "unhandled" at index 3. A late error after "ok" would make the count 5.
  ASSERT_EQ(got->size(), 4u);
  EXPECT_EQ((*got)[0].kind, "success");
  EXPECT_TRUE((*got)[0].value == EncodableValue("v"));
  EXPECT_EQ((*got)[1].kind, "error");
  EXPECT_EQ((*got)[1].code, "code");
  EXPECT_EQ((*got)[1].message, "text");
  EXPECT_TRUE((*got)[1].value == EncodableValue(3));
  EXPECT_EQ((*got)[2].kind, "notImplemented");
  EXPECT_EQ((*got)[3].kind, "notImplemented");  // no handler: empty reply

  // Bytes that are not a method call get the empty reply.
  size_t reply_size = 99;
  // Kept apart from the size, so that a callback that never runs is told from one that brings an
  // empty reply. The size starts at 99 for the same reason: 0 can come only from the callback.
  bool replied = false;
  uint8_t junk[] = {3, 1, 0, 0, 0};
  // Goes straight to the messenger, past the channel's encoding, so the bytes reach the receiving
  // side of "ch" as they are.
  vc.engine_messenger()->Send("ch", junk, sizeof junk, [&](std::vector<uint8_t> reply) {
    replied = true;
    reply_size = reply.size();
  });
  EXPECT_TRUE(replied);
  EXPECT_EQ(reply_size, 0u);
}

// The byte list of an answer refers to the reply's bytes, which live on after the channel, its
// messenger and the call are gone.
TEST(MethodChannel, AByteListAnswerKeepsTheReplyAlive) {
  // Declared outside the block so that the stored value outlives the controller and the channel,
  // which are destroyed before the comparison.
  auto got = std::make_shared<std::vector<Captured>>();
  {
    ViewController vc(nullptr, std::make_shared<FakeWindowMessages>());
    MethodChannel channel(vc.engine_messenger(), "ch");
    channel.SetMethodCallHandler([](const MethodCall&, std::unique_ptr<MethodResult> r) {
      r->Success(EncodableValue(std::vector<uint8_t>(70000, 5)));
    });
    channel.InvokeMethod("body", EncodableValue(), Capture(got));
  }
  ASSERT_EQ(got->size(), 1u);
  EXPECT_TRUE((*got)[0].value == EncodableValue(std::vector<uint8_t>(70000, 5)));
}

TEST(ViewController, OwnsPluginsAndOrdersDelegates) {
  // Must be declared before the controller: the plug-ins write to it from their destructors.
  std::vector<std::string> log;
  struct Logged : Plugin {
    Logged(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    ~Logged() override { log->push_back("destroy " + name); }
    std::vector<std::string>* log;
    std::string name;
  };
  {
    ViewController vc(nullptr, std::make_shared<FakeWindowMessages>());
    PluginRegistrar* a = vc.GetRegistrarForPlugin("A");
    PluginRegistrar* b = vc.GetRegistrarForPlugin("B");
    // Asking again under the same name gives the same registrar, not a second one.
    EXPECT_EQ(a, vc.GetRegistrarForPlugin("A"));
    EXPECT_EQ(RegistrarFromHandle(vc.GetRegistrarHandleForPlugin("B")), b);
    a->AddPlugin(std::make_unique<Logged>(&log, "a1"));
    a->AddPlugin(std::make_unique<Logged>(&log, "a2"));
    b->AddPlugin(std::make_unique<Logged>(&log, "b1"));

    int first = a->RegisterTopLevelWindowProcDelegate(
        [&](WindowHandle, uint32_t m, uint64_t, int64_t) -> std::optional<int64_t> {
          log.push_back("first " + std::to_string(m));
          if (m == 1) return 10;
          return std::nullopt;
        });
    b->RegisterTopLevelWindowProcDelegate(
        [&](WindowHandle, uint32_t m, uint64_t, int64_t) -> std::optional<int64_t> {
          log.push_back("second " + std::to_string(m));
          return 20;
        });
    // Message 1 is answered with 10 by the first delegate, so the second is not asked. Message 2
    // gets nullopt from the first and goes on to the second, which gives 20.
    EXPECT_EQ(vc.HandleTopLevelWindowProc(nullptr, 1, 0, 0), 10);
    EXPECT_EQ(vc.HandleTopLevelWindowProc(nullptr, 2, 0, 0), 20);
    a->UnregisterTopLevelWindowProcDelegate(first);
    // With the first delegate removed, the same message 1 now reaches the second, hence 20 and the
    // final "second 1" in the log.
    EXPECT_EQ(vc.HandleTopLevelWindowProc(nullptr, 1, 0, 0), 20);
    EXPECT_EQ(log, (std::vector<std::string>{"first 1", "first 2", "second 2", "second 1"}));
    // Emptied here so that what follows holds only the destructions at the end of the block.
    log.clear();
  }
  // Destruction runs backwards, both across registrars (B before A) and within one (a2 before a1).
  EXPECT_EQ(log, (std::vector<std::string>{"destroy b1", "destroy a2", "destroy a1"}));
}

// The queue posts its wake-ups under this id and the handler below recognises them by it, so both
// must use the same value.
constexpr uint32_t kMessage = 0x84A7;

class Posting : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = TestWindow::Create();
    // Windows under Wine run only with a display; there a missing window is a fault.
    ASSERT_NE(window_, nullptr) << "no window could be created";
    queue_ = std::make_shared<WindowTaskQueue>(window_->messages(), kMessage);
    // The handler holds its own reference to the queue. Returning nullopt passes a message on to
    // the window's own handling, while 0 marks the wake-up as dealt with.
    window_->SetHandler(
        [q = queue_](WindowHandle w, uint32_t m, uint64_t, int64_t) -> std::optional<int64_t> {
          if (m != kMessage) return std::nullopt;
          q->Drain(w);
          return 0;
        });
  }
  std::unique_ptr<TestWindow> window_;
  std::shared_ptr<WindowTaskQueue> queue_;
};

TEST_F(Posting, TasksFromManyThreadsRunOnThePumpThreadInOrder) {
  const auto pump = std::this_thread::get_id();
  WindowHandle root = window_->messages()->RootOf(window_->view());
  EXPECT_EQ(root, window_->root());
  constexpr int kThreads = 4, kEach = 50;
  // Needs no lock: the threads only post, and the tasks that append all run on the pump thread.
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_thread{0};
  std::atomic<int> ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // The thread number and the index are captured by value because both loop variables have
        // moved on by the time the task runs.
        ASSERT_TRUE(queue_->Post(root, [&, t, i] {
          if (std::this_thread::get_id() != pump) off_thread++;
          seen[t].push_back(i);
          ran++;
        }));
      }
    });
  }
  // The threads are joined before anything is pumped, so Post must not wait for its task to run;
  // all 4 * 50 = 200 tasks are posted by then.
  for (auto& th : threads) th.join();
  ASSERT_TRUE(window_->PumpUntil([&] { return ran == kThreads * kEach; }, 10s));
  EXPECT_EQ(off_thread, 0);
  // Order is promised per posting thread only; how the four sequences interleave is not checked.
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> want(kEach);
    for (int i = 0; i < kEach; ++i) want[i] = i;
    EXPECT_EQ(seen[t], want) << "thread " << t;
  }
  // Other messages are not ours and reach the window's own handling.
  ASSERT_TRUE(window_->messages()->PostWakeUp(root, kMessage + 1));
  ASSERT_TRUE(window_->PumpUntil(
      [&] {
        auto own = window_->own_messages();
        return std::find(own.begin(), own.end(), kMessage + 1) != own.end();
      },
      5s));
  auto own = window_->own_messages();
  // The handler answered every wake-up itself, so none may show up among the messages the window
  // handled on its own.
  EXPECT_EQ(std::count(own.begin(), own.end(), kMessage), 0);
}

TEST_F(Posting, WorkForAGoneWindowIsFreedWithoutRunning) {
  WindowHandle root = window_->root();
  auto token = std::make_shared<int>(0);
  bool ran = false;
  // Queued, then the window goes away before it is drained.
  ASSERT_TRUE(queue_->Post(root, [token, &ran] { ran = true; }));
  window_->Destroy();
  // Posting to a destroyed window must report failure and also release the closure it was given.
  EXPECT_FALSE(queue_->Post(root, [token, &ran] { ran = true; }));
  // The failed post also pruned the queue of the dead window.
  EXPECT_EQ(queue_->pending(), 0u);
  // Each closure held a copy of the token. A count of 1 leaves only the local one, so both the
  // queued and the refused closure were destroyed, and ran shows that neither was called.
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(ran);
}

TEST_F(Posting, CloseDropsQueuedWorkAndRefusesMore) {
  auto token = std::make_shared<int>(0);
  ASSERT_TRUE(queue_->Post(window_->root(), [token] {}));
  queue_->Close();
  // Close itself frees the queued closure, without waiting for the next drain.
  EXPECT_EQ(token.use_count(), 1);
  // Refused because the queue is closed, although the window still exists.
  EXPECT_FALSE(queue_->Post(window_->root(), [token] {}));
  EXPECT_EQ(token.use_count(), 1);
  // The wake-up that is still on its way finds nothing to run.
  EXPECT_TRUE(window_->PumpUntil([] { return false; }, 50ms) == false);
}

}  // namespace
}  // namespace korvix::toolkit
