/*
 * Implements TestWindow without a native window: messages posted to the shared FakeWindowMessages
 * wait there until PumpUntil delivers them on the calling thread. Each one goes to the handler
 * first, and one left without a result is recorded if it is 0x8000 or above.
 */
#include <chrono>

#include "toolkit/fake_window_messages.h"
#include "toolkit/test_window.h"

namespace korvix::toolkit {
namespace {

class FakeTestWindow : public TestWindow {
 public:
  FakeTestWindow() : messages_(std::make_shared<FakeWindowMessages>()) {
    root_ = messages_->OpenWindow();
    view_ = messages_->OpenWindow(root_);
  }
  WindowHandle root() override { return root_; }
  WindowHandle view() override { return view_; }
  std::shared_ptr<WindowMessages> messages() override { return messages_; }
  void SetHandler(WindowProcDelegate handler) override { handler_ = std::move(handler); }
  std::vector<uint32_t> own_messages() override { return own_; }

  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) override {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      messages_->DeliverPending([&](WindowHandle w, uint32_t m) {
        std::optional<int64_t> r;
        if (handler_) r = handler_(w, m, 0, 0);
        if (!r && m >= 0x8000) own_.push_back(m);
      });
      // Checked before the deadline, so even a limit of zero delivers once and tests the condition
      // once.
      if (done()) return true;
      auto now = std::chrono::steady_clock::now();
      if (now >= end) return false;
      // The cast rounds down, so 0.4 ms left would become a wait of zero and a busy loop; the
      // added millisecond prevents that. The 20 ms cap lets `done` notice changes that arrive
      // without a post.
      messages_->WaitForPost(std::min<std::chrono::milliseconds>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - now) +
              std::chrono::milliseconds(1),
          std::chrono::milliseconds(20)));
    }
  }

  void Destroy() override { messages_->DropWindow(root_); }

 private:
  std::shared_ptr<FakeWindowMessages> messages_;
  WindowHandle root_;
  WindowHandle view_;
  WindowProcDelegate handler_;
  std::vector<uint32_t> own_;
};

}  // namespace

std::unique_ptr<TestWindow> TestWindow::Create() { return std::make_unique<FakeTestWindow>(); }

}  // namespace korvix::toolkit
