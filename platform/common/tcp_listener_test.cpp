/*
 * Drives one real loopback connection from listen to close. A client connects, the listener hands
 * over the accepted end, and both ends must agree on their addresses before bytes are sent. The
 * accepted end is then read for data, past its deadline and at the peer's end, so the steps depend
 * on their order. Last, the listener is closed while Accept waits.
 */
#include "korvix/platform/tcp_listener.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvix::platform {
namespace {

using namespace std::chrono_literals;

TEST(TcpListener, LoopbackRoundTripDeadlineAndClose) {
  Result<std::unique_ptr<TcpListener>> listener = ListenLoopback();
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  TcpListener& l = **listener;
  ASSERT_NE(l.Port(), 0);
  EXPECT_EQ(l.AddressText(), "127.0.0.1:" + std::to_string(l.Port()));

  // One thread can connect before it accepts, because the system completes the handshake from the
  // listen queue.
  Result<std::unique_ptr<TcpConnection>> client = ConnectLoopback(l.Port(), 2000ms);
  ASSERT_TRUE(client.ok()) << client.error().message();
  Result<std::unique_ptr<TcpConnection>> server = l.Accept();
  ASSERT_TRUE(server.ok()) << server.error().message();
  ASSERT_TRUE((*server)->Peer() && (*server)->Local() && (*client)->Local());
  EXPECT_EQ((*server)->Peer()->ToString(), (*client)->Local()->ToString());
  EXPECT_EQ((*server)->Local()->port, l.Port());

  ASSERT_TRUE(((*client)->WriteAll("hello\n")).ok());
  char buf[16];
  Result<size_t> n = (*server)->Read(buf, sizeof(buf));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "hello\n");

  // A deadline that has passed fails the read at once, with a timeout.
  (*server)->SetDeadline(std::chrono::steady_clock::now() - 1ms);
  Result<size_t> late = (*server)->Read(buf, sizeof(buf));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().kind(), ErrorKind::kTimeout);

  // The peer's end reads as 0 bytes.
  client->reset();
  (*server)->SetDeadline(std::chrono::steady_clock::now() + 5s);
  Result<size_t> end = (*server)->Read(buf, sizeof(buf));
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, 0u);

  // Close from another thread wakes a waiting Accept.
  std::thread closer([&l] {
    // The pause only makes it likely that Accept is already waiting when Close runs.
    std::this_thread::sleep_for(50ms);
    l.Close();
  });
  Result<std::unique_ptr<TcpConnection>> after = l.Accept();
  // Join before the asserts: a failed ASSERT leaves the test, and destroying a joinable thread
  // ends the program.
  closer.join();
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().kind(), ErrorKind::kClosed);
}

}  // namespace
}  // namespace korvix::platform
