/*
 * Runs the Qt window messages with a real event loop, a view controller and a task queue. A task
 * posted to the queue sends a wake-up to the window, the window's event filter offers it to the
 * controller, and the delegate registered in SetUp drains the queue on the GUI thread. The tests
 * cover order and thread under concurrent posting, and the release of work when the window is
 * destroyed first.
 */
#include "toolkit/qt/qt_window_messages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <atomic>
#include <thread>

#include "toolkit/view_controller.h"

namespace korvix::toolkit {
namespace {

// Shared by the queue and the delegate in SetUp; a different number passes through to the window.
constexpr uint32_t kMessage = 0x84A7;

// A top-level window that records the posted messages reaching its own handling.
class RecordingWindow : public QWidget {
 public:
  std::vector<uint32_t> own;

 protected:
  // Reached only by messages the filter let through, so own lists what no delegate handled.
  bool event(QEvent* e) override {
    if (e->type() == WindowMessageEvent::Type()) {
      own.push_back(static_cast<WindowMessageEvent*>(e)->message());
      return true;
    }
    return QWidget::event(e);
  }
};

class QtPosting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "toolkit_qt_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);  // lives for the whole test program
  }

  void SetUp() override {
    window_ = new RecordingWindow;
    // As a child of window_, the view makes RootOf climb one level, and it is deleted along with
    // the window.
    view_ = new QWidget(window_);
    messages_ = std::make_shared<QtWindowMessages>();
    controller_ = std::make_unique<ViewController>(view_, messages_);
    // The window's filter holds this raw pointer, so no wake-up may be processed between the
    // controller's reset and the window's deletion in TearDown.
    ViewController* vc = controller_.get();
    messages_->AttachWindow(window_, [vc](WindowHandle w, uint32_t m, uint64_t wp, int64_t lp) {
      return vc->HandleTopLevelWindowProc(w, m, wp, lp);
    });
    queue_ = std::make_shared<WindowTaskQueue>(messages_, kMessage);
    controller_->GetRegistrarForPlugin("P")->RegisterTopLevelWindowProcDelegate(
        [q = queue_](WindowHandle w, uint32_t m, uint64_t, int64_t) -> std::optional<int64_t> {
          // An empty optional passes the message on, while the 0 below marks it as handled.
          if (m != kMessage) return std::nullopt;
          q->Drain(w);
          return 0;
        });
  }
  void TearDown() override {
    controller_.reset();
    delete window_;
  }

  void PumpUntil(const std::function<bool()>& done) {
    // The bounded number of rounds turns a lost wake-up into a failed assertion instead of a hang.
    for (int i = 0; i < 2000 && !done(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }

  static QApplication* app_;
  RecordingWindow* window_ = nullptr;
  QWidget* view_ = nullptr;
  std::shared_ptr<QtWindowMessages> messages_;
  std::unique_ptr<ViewController> controller_;
  std::shared_ptr<WindowTaskQueue> queue_;
};
QApplication* QtPosting::app_ = nullptr;

TEST_F(QtPosting, PostsFromManyThreadsRunOnTheGuiThreadInOrder) {
  WindowHandle root = messages_->RootOf(view_);
  ASSERT_EQ(root, static_cast<WindowHandle>(window_));
  const auto gui = std::this_thread::get_id();
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_thread{0}, ran{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(queue_->Post(root, [&, t, i] {
          if (std::this_thread::get_id() != gui) off_thread++;
          // Needs no lock, because the tasks are expected to run one after another on the GUI
          // thread.
          seen[t].push_back(i);
          ran++;
        }));
      }
    });
  }
  // No events are pumped until the threads have finished, so all 400 posts (4 times 100) are made
  // before the first task runs.
  for (auto& th : threads) th.join();
  PumpUntil([&] { return ran == kThreads * kEach; });
  ASSERT_EQ(ran, kThreads * kEach);
  EXPECT_EQ(off_thread, 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach));
    // Order is checked within each posting thread; how the threads interleave is left open.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i);
  }
  // Our message never reaches the window itself; others do.
  ASSERT_TRUE(messages_->PostWakeUp(root, 0x1234));
  PumpUntil([&] { return !window_->own.empty(); });
  EXPECT_EQ(window_->own, (std::vector<uint32_t>{0x1234}));
}

TEST_F(QtPosting, AGoneWindowDropsAndFreesTheWork) {
  WindowHandle root = window_;
  // Each task still held adds one to the use count, so a final count of 1 shows that both closures
  // were destroyed.
  auto token = std::make_shared<int>(0);
  bool ran = false;
  ASSERT_TRUE(queue_->Post(root, [token, &ran] { ran = true; }));
  delete window_;  // the queued wake-up goes with it
  // Cleared so that TearDown deletes a null pointer, which does nothing.
  window_ = nullptr;
  EXPECT_FALSE(messages_->IsWindowAlive(root));
  EXPECT_FALSE(queue_->Post(root, [token, &ran] { ran = true; }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_EQ(queue_->pending(), 0u);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace korvix::toolkit
