// A stand-in engine helper on a loopback port for tests and benchmarks: each accepted
// connection reads one request line and then does what the script says.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvix/platform/tcp_listener.h"

namespace korvix_engine::testing {

class ScriptedHelper {
 public:
  enum class Action {
    kReply,       // write `reply` as it is, then close
    kClose,       // close without writing
    kHold,        // keep the connection open, write nothing, until the helper is destroyed
    kCloseEarly,  // close at once, before reading the request
  };

  ScriptedHelper() {
    auto listening = korvix::platform::ListenLoopback();
    if (!listening.ok()) return;
    listener_ = std::move(listening).value();
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedHelper() {
    stop_ = true;
    if (listener_) listener_->Close();
    if (thread_.joinable()) thread_.join();
  }

  bool ok() const { return listener_ != nullptr; }
  uint16_t port() const { return listener_ ? listener_->Port() : 0; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port()); }

  void Script(Action action, std::string reply = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    action_ = action;
    reply_ = std::move(reply);
  }
  // Every request line received (without its line feed), and the count of connections.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void Serve() {
    while (!stop_) {
      auto accepted = listener_->Accept();
      if (!accepted.ok()) {
        if (stop_ || accepted.error().kind() == korvix::ErrorKind::kClosed) return;
        continue;
      }
      ++connections_;
      std::unique_ptr<korvix::platform::TcpConnection> conn = std::move(accepted).value();
      Action action;
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mu_);
        action = action_;
        reply = reply_;
      }
      if (action == Action::kCloseEarly) continue;
      conn->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      std::string line;
      char buf[4096];
      while (line.find('\n') == std::string::npos) {
        auto n = conn->Read(buf, sizeof buf);
        if (!n.ok() || *n == 0) break;
        line.append(buf, *n);
      }
      if (line.find('\n') != std::string::npos) {
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(line.substr(0, line.find('\n')));
      }
      if (action == Action::kReply) {
        (void)conn->WriteAll(reply);
      } else if (action == Action::kHold) {
        held_.push_back(std::move(conn));
      }
    }
  }

  std::unique_ptr<korvix::platform::TcpListener> listener_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  Action action_ = Action::kReply;
  std::string reply_ = "{\"ok\":true,\"state\":\"Idle\"}\n";
  std::vector<std::string> requests_;
  std::vector<std::unique_ptr<korvix::platform::TcpConnection>> held_;
};

}  // namespace korvix_engine::testing
