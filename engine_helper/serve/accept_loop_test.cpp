/*
 * Drives RunAcceptLoop on the test thread with a scripted listener, so the loop returns by itself
 * when the script runs out or yields a lasting failure. The serving threads are detached and
 * report through Served, whose mutex guards both the port list and the release flag. The loop may
 * return before those threads have run, so a test must wait for the expected ports before it reads
 * the list.
 */
#include "engine_helper/serve/accept_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace korvix::serve {
namespace {

using namespace std::chrono_literals;

// The peer port serves as the connection's identity: the tests accept, refuse and count
// connections by it.
class FakeConnection : public platform::TcpConnection {
 public:
  explicit FakeConnection(uint16_t port)
      : peer_(platform::IpEndpoint{platform::IpAddress::V4(127, 0, 0, 1), port}) {}
  void SetDeadline(std::chrono::steady_clock::time_point d) override { deadline = d; }
  Result<size_t> Read(char*, size_t) override { return size_t{0}; }
  Error WriteAll(std::string_view) override { return Error(); }
  std::optional<platform::IpEndpoint> Peer() const override { return peer_; }
  std::optional<platform::IpEndpoint> Local() const override {
    return platform::IpEndpoint{platform::IpAddress::V4(127, 0, 0, 1), 1};
  }
  std::chrono::steady_clock::time_point deadline{};

 private:
  platform::IpEndpoint peer_;
};

// Hands out a script of accept outcomes, then reports itself closed.
class ScriptedListener : public platform::TcpListener {
 public:
  std::deque<std::function<Result<std::unique_ptr<platform::TcpConnection>>()>> script;
  std::string AddressText() const override { return "127.0.0.1:1"; }
  uint16_t Port() const override { return 1; }
  Result<std::unique_ptr<platform::TcpConnection>> Accept() override {
    if (script.empty()) return Error::New("listener closed", ErrorKind::kClosed);
    // The step leaves the queue before it runs, and it runs inside Accept, so a script entry can
    // hold up the loop until some condition is met.
    auto next = std::move(script.front());
    script.pop_front();
    return next();
  }
  void Close() override {}
};

std::function<Result<std::unique_ptr<platform::TcpConnection>>()> Conn(uint16_t port) {
  return [port]() -> Result<std::unique_ptr<platform::TcpConnection>> {
    return std::unique_ptr<platform::TcpConnection>(new FakeConnection(port));
  };
}
std::function<Result<std::unique_ptr<platform::TcpConnection>>()> Fail(ErrorKind kind) {
  return [kind]() -> Result<std::unique_ptr<platform::TcpConnection>> {
    return Error::New("accept: failed", kind);
  };
}

// Collects which peers were served, waiting for them from the test thread. The loop serves each
// connection on a detached thread that may still be leaving Add() when the test ends, so the
// threads share ownership of it (through the serve function) instead of borrowing the test's.
struct Served {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint16_t> ports;
  // When false, Add keeps its serving thread waiting, and with it that connection's place under
  // the cap.
  bool release = true;
  void Add(uint16_t p) {
    std::unique_lock<std::mutex> l(mu);
    ports.push_back(p);
    cv.notify_all();
    // Waiting gives up the mutex, so WaitFor can see the new port while this thread is still held
    // here.
    cv.wait(l, [this] { return release; });
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(mu);
    // The time limit turns a connection that is never served into a failed check instead of a hung
    // test.
    return cv.wait_for(l, 5s, [&] { return ports.size() >= n; });
  }
};

TEST(AcceptLoop, PassingFailuresDoNotEndServing) {
  ScriptedListener listener;
  listener.script = {Fail(ErrorKind::kInterrupted), Conn(1001),
                     Fail(ErrorKind::kExhausted),   Conn(1002),
                     Fail(ErrorKind::kInterrupted), Conn(1003)};
  auto served = std::make_shared<Served>();
  std::vector<std::chrono::milliseconds> pauses;
  AcceptLoopOptions opts;
  // Records the pause instead of taking it. Only the kExhausted step should reach it, which gives
  // one entry with the default of 100 ms; the interrupted steps retry at once.
  opts.sleep = [&pauses](std::chrono::milliseconds d) { pauses.push_back(d); };
  Error end = RunAcceptLoop(
      listener,
      [](const std::optional<platform::IpEndpoint>& peer,
         const std::optional<platform::IpEndpoint>&) {
        return peer->port == 1002 ? Error::New("peer image rejected") : Error();
      },
      [served](platform::TcpConnection& c) { served->Add(c.Peer()->port); }, opts);
  EXPECT_EQ(end.kind(), ErrorKind::kClosed);
  ASSERT_TRUE(served->WaitFor(2));
  std::lock_guard<std::mutex> l(served->mu);
  // The serving threads may add their ports in either order.
  std::sort(served->ports.begin(), served->ports.end());
  EXPECT_EQ(served->ports, (std::vector<uint16_t>{1001, 1003}));  // 1002 was refused
  EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{100ms}));
}

TEST(AcceptLoop, LastingFailureEndsAndCapRefusesExtraConnections) {
  ScriptedListener listener;
  auto served = std::make_shared<Served>();
  served->release = false;  // the first connection stays busy
  listener.script = {Conn(2001),
                     [served]() -> Result<std::unique_ptr<platform::TcpConnection>> {
                       // Holding Accept here also puts 2001 in the list before the loop can end,
                       // so the check after the loop needs no wait of its own.
                       served->WaitFor(1);  // the first is being served
                       return std::unique_ptr<platform::TcpConnection>(new FakeConnection(2002));
                     },
                     Fail(ErrorKind::kOther)};
  AcceptLoopOptions opts;
  // With 2001 still held, the count is 1 when 2002 arrives, and 1 >= 1 drops it before a thread is
  // started.
  opts.max_connections = 1;
  Error end = RunAcceptLoop(
      listener,
      [](const std::optional<platform::IpEndpoint>&, const std::optional<platform::IpEndpoint>&) {
        return Error();
      },
      [served](platform::TcpConnection& c) { served->Add(c.Peer()->port); }, opts);
  EXPECT_EQ(end.message(), "accept: failed");
  {
    std::lock_guard<std::mutex> l(served->mu);
    EXPECT_EQ(served->ports, (std::vector<uint16_t>{2001}));
    // Set under the mutex, so the held thread cannot miss the change between testing the flag and
    // going to sleep. Without the release that thread would wait for ever.
    served->release = true;
  }
  served->cv.notify_all();
}

}  // namespace
}  // namespace korvix::serve
