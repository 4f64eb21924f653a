/*
 * Drives the process's real operations, with no fakes in between, both through the dispatcher and
 * directly. The first test sends method calls and blocks on a waitable result until an answer
 * arrives; the second opens a loopback listener and connects to it. The expected errors depend on
 * no engine helper lying beside the test program.
 */
#include "engine_plugin/library/process_operations.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "engine_plugin/dispatch/dispatch.h"
#include "korvix/platform/tcp_listener.h"

namespace korvix_engine {
namespace {

using namespace std::chrono_literals;
using korvix::toolkit::EncodableMap;
using korvix::toolkit::EncodableValue;
using korvix::toolkit::MethodCall;
using korvix::toolkit::MethodResult;

struct Answer {
  // Wait also returns "timeout" here, when no answer came in time.
  std::string kind;  // "success", "error", "notImplemented"
  EncodableValue value = {};
  std::string code = {};
};

// A result that can be waited for, since some methods answer from their own thread.
class WaitableResult : public MethodResult {
 public:
  Answer Wait() {
    std::unique_lock<std::mutex> l(mu_);
    // The predicate is checked before sleeping, so an answer set before Wait is called is not
    // missed.
    if (!cv_.wait_for(l, 10s, [&] { return done_; })) return Answer{"timeout"};
    return answer_;
  }

 protected:
  void SuccessInternal(const EncodableValue* v) override {
    // A success without a value is stored as a null value.
    Set(Answer{"success", v ? *v : EncodableValue()});
  }
  void ErrorInternal(const std::string& c, const std::string&, const EncodableValue*) override {
    Set(Answer{"error", EncodableValue(), c});
  }
  void NotImplementedInternal() override { Set(Answer{"notImplemented"}); }

 private:
  // The answer and the flag change under one lock, so a waiter that sees done_ also sees the whole
  // answer.
  void Set(Answer a) {
    std::lock_guard<std::mutex> l(mu_);
    answer_ = std::move(a);
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  Answer answer_;
};

TEST(ProcessOperations, WithoutAHelperRequestsBypassAndEngineCommandsFail) {
  auto ops = ProcessOperations();
  auto call = [&](const char* method, EncodableValue args) {
    // The result is shared so that a thread answering late can still hold it after this lambda has
    // returned.
    auto r = std::make_shared<WaitableResult>();
    DispatchMethodCall(ops, MethodCall{method, std::move(args)}, r);
    return r->Wait();
  };
  EXPECT_TRUE(
      call("directNetworkHttp",
           EncodableValue(EncodableMap{{EncodableValue("url"), EncodableValue("https://h/")}}))
          .value == EncodableValue(EncodableMap{{EncodableValue("bypass"), EncodableValue(true)}}));
  EXPECT_EQ(call("start", EncodableValue()).code, "ENGINE_SPAWN");  // no helper beside the test
  EXPECT_EQ(call("recoverNetwork", EncodableValue()).code, "recover_failed");
  EXPECT_TRUE(call("diagnosticLogs", EncodableValue()).value ==
              EncodableValue("Windows engine diagnostics unavailable (IPC failed)"));
}

// The probe of the engine channel reaches the physical stack through the process's operations.
TEST(ProcessOperations, TheProbeConnectsThroughThePhysicalStack) {
  auto ops = ProcessOperations();
  // Port 0 must come back as an error.
  EXPECT_FALSE(ops->ProtectedTcpConnect("127.0.0.1", 0, 1000, false).ok());

  auto listener = korvix::platform::ListenLoopback();
  ASSERT_TRUE(listener.ok());
  auto ms = ops->ProtectedTcpConnect("127.0.0.1", (*listener)->Port(), 2000, false);
  ASSERT_TRUE(ms.ok()) << ms.error().message();
  // Zero is allowed, since a loopback connection can take less than a millisecond.
  EXPECT_GE(*ms, 0);
}

}  // namespace
}  // namespace korvix_engine
