/*
 * Drives a plug-in over its channel from one thread that both sends calls and pumps the window's
 * messages. Create ties the window to the controller, Register then adds the plug-in, and Send
 * starts a call whose reply callback appends to replies_. WaitForReplies pumps until that list is
 * long enough, and Call combines the two. Registering and sending use the controller, so they must
 * not follow DestroyController.
 */
#include "engine_plugin/testhost/test_host.h"

namespace korvix_engine::testing {

using korvix::toolkit::EncodableValue;

std::unique_ptr<TestHost> TestHost::Create() {
  std::unique_ptr<TestHost> host(new TestHost);
  host->window_ = korvix::toolkit::TestWindow::Create();
  if (!host->window_) return nullptr;
  // The thread that calls Create counts as the platform thread, and each reply is compared with
  // it.
  host->platform_thread_ = std::this_thread::get_id();
  host->controller_ = std::make_unique<korvix::toolkit::ViewController>(host->window_->view(),
                                                                        host->window_->messages());
  // The raw pointer stays valid when the returned unique_ptr is moved, because the host itself
  // does not move.
  TestHost* self = host.get();
  host->window_->SetHandler([self](korvix::toolkit::WindowHandle w, uint32_t m, uint64_t wp,
                                   int64_t lp) -> std::optional<int64_t> {
    // The handler remains set after DestroyController, so messages can still arrive with no
    // controller to take them.
    if (!self->controller_) return std::nullopt;
    return self->controller_->HandleTopLevelWindowProc(w, m, wp, lp);
  });
  return host;
}

// The controller goes first because it was built on the window's view and messages. The handler is
// then cleared, since it points to this host.
TestHost::~TestHost() {
  controller_.reset();
  if (window_) window_->SetHandler(nullptr);
}

void TestHost::Register(const std::function<void(KorvixDesktopPluginRegistrarRef)>& registration) {
  registration(controller_->GetRegistrarHandleForPlugin("KorvixEnginePluginCApi"));
}

void TestHost::Send(const std::string& method, const EncodableValue& arguments, std::string tag) {
  // Runs when the reply arrives, possibly long after Send has returned, so it keeps its own copy
  // of the tag and needs the host to be alive.
  auto record = [this, tag](Reply r) {
    r.on_platform_thread = std::this_thread::get_id() == platform_thread_;
    replies_.emplace_back(tag, std::move(r));
  };
  korvix::toolkit::MethodChannel channel(controller_->engine_messenger(), "korvix_engine");
  channel.InvokeMethod(
      method, arguments,
      std::make_unique<korvix::toolkit::MethodResultFunctions>(
          [record](const EncodableValue* v) {
            Reply r;
            r.kind = Reply::Kind::kSuccess;
            if (v) r.value = *v;
            record(std::move(r));
          },
          [record](const std::string& code, const std::string& message, const EncodableValue* d) {
            Reply r;
            r.kind = Reply::Kind::kError;
            r.code = code;
            r.message = message;
            if (d) r.value = *d;
            record(std::move(r));
          },
          [record] { record(Reply{}); }));
}

// Returns without waiting. Both pointers are written when the answer arrives, so they must stay
// valid until then.
void TestHost::SendRaw(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* reply,
                       bool* replied) {
  controller_->engine_messenger()->Send("korvix_engine", bytes.data(), bytes.size(),
                                        [reply, replied](std::vector<uint8_t> bytes) {
                                          *replied = true;
                                          *reply = std::move(bytes);
                                        });
}

// The count is a total since the host was created, not the number of new replies.
bool TestHost::WaitForReplies(size_t count, std::chrono::milliseconds limit) {
  return window_->PumpUntil([&] { return replies_.size() >= count; }, limit);
}

// With 3 replies already stored it waits for a total of 4 and returns the one at index 3. Replies
// are taken by arrival, so no earlier Send should still be waiting.
Reply TestHost::Call(const std::string& method, const EncodableValue& arguments,
                     std::chrono::milliseconds limit) {
  size_t before = replies_.size();
  Send(method, arguments);
  if (!WaitForReplies(before + 1, limit)) {
    Reply r;
    r.kind = Reply::Kind::kError;
    r.code = "timeout";
    return r;
  }
  return replies_[before].second;
}

}  // namespace korvix_engine::testing
