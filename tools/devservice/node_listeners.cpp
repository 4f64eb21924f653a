// Loopback listeners for the nodes' share links: each accepts a connection and closes it, which
// is all a latency measurement (a TCP connect) needs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/devservice/service_state.h"

namespace korvix::devservice::internal {

NodeListeners::~NodeListeners() { stop(); }

std::string NodeListeners::start(const std::string& host, int count) {
  if (pipe(wake_) != 0) return std::string("pipe: ") + std::strerror(errno);
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::string("node listener: ") + std::strerror(errno);
    fds_.push_back(fd);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &at.sin_addr) != 1)
      return "node listener: bad host " + host;
    socklen_t size = sizeof at;
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      return std::string("node listener: ") + std::strerror(errno);
    }
    ports_.push_back(ntohs(at.sin_port));
  }
  thread_ = std::thread([this] {
    std::vector<pollfd> polled;
    for (int fd : fds_) polled.push_back(pollfd{fd, POLLIN, 0});
    polled.push_back(pollfd{wake_[0], POLLIN, 0});
    for (;;) {
      if (poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return;
      if (polled.back().revents != 0) return;
      for (std::size_t i = 0; i + 1 < polled.size(); ++i) {
        if ((polled[i].revents & POLLIN) == 0) continue;
        for (int peer; (peer = accept4(polled[i].fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
          close(peer);
        }
      }
    }
  });
  return "";
}

void NodeListeners::stop() {
  if (thread_.joinable()) {
    const char byte = 0;
    if (write(wake_[1], &byte, 1) != 1) {
      // The pipe is ours and empty: a failed write leaves nothing better to do than join.
    }
    thread_.join();
  }
  for (int fd : fds_) close(fd);
  fds_.clear();
  ports_.clear();
  for (int& fd : wake_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

}  // namespace korvix::devservice::internal
