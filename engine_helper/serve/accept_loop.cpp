/*
 * Accepts on the calling thread and hands each connection under the cap to a detached thread,
 * which authenticates the peer before serving it. The counter and both callbacks are shared with
 * those threads, because they can still be running after the loop returns.
 */
#include "engine_helper/serve/accept_loop.h"

#include <atomic>
#include <memory>
#include <thread>

namespace korvix::serve {

Error RunAcceptLoop(platform::TcpListener& listener, Authenticator authenticate,
                    ConnectionServer serve, AcceptLoopOptions options) {
  auto active = std::make_shared<std::atomic<size_t>>(0);
  auto shared_auth = std::make_shared<Authenticator>(std::move(authenticate));
  auto shared_serve = std::make_shared<ConnectionServer>(std::move(serve));
  if (!options.sleep)
    options.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  while (true) {
    Result<std::unique_ptr<platform::TcpConnection>> accepted = listener.Accept();
    if (!accepted.ok()) {
      const Error& e = accepted.error();
      switch (e.kind()) {
        case ErrorKind::kInterrupted:
          continue;
        case ErrorKind::kExhausted:
          options.sleep(options.exhausted_pause);
          continue;
        default:
          return e;
      }
    }
    std::shared_ptr<platform::TcpConnection> conn = std::move(accepted).value();
    conn->SetDeadline(std::chrono::steady_clock::now() + options.connection_deadline);
    // fetch_add returns the count before this connection: with a cap of 32, the 33rd sees 32,
    // gives its place back and is dropped.
    if (active->fetch_add(1) >= options.max_connections) {
      active->fetch_sub(1);
      continue;  // closed with nothing written
    }
    try {
      std::thread([conn, active, shared_auth, shared_serve] {
        // A connection holds its place during authentication too, so slow checks also count
        // towards the cap.
        if (((*shared_auth)(conn->Peer(), conn->Local())).ok()) (*shared_serve)(*conn);
        active->fetch_sub(1);
      }).detach();
    } catch (const std::system_error&) {
      active->fetch_sub(1);  // no thread to serve it: the connection is closed unanswered
    }
  }
}

}  // namespace korvix::serve
