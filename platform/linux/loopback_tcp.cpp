/*
 * Makes TCP connections over IPv4: LoopbackAccepts only tells whether a port takes connections,
 * while ConnectLoopbackStream hands back a stream to talk through. To limit the wait, a connect is
 * started without blocking, poll waits for the socket to become writable, and SO_ERROR gives the
 * result. A stream owns its socket from the start, so an early return closes it.
 */
#include "korvix/platform/loopback_tcp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/common/socket_util.h"

namespace korvix::platform {

// A timeout below zero is taken as 0, which makes poll look once without waiting.
bool LoopbackAccepts(uint16_t port, std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (r == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    struct pollfd p {
      fd, POLLOUT, 0
    };
    int ms = static_cast<int>(timeout.count() < 0 ? 0 : timeout.count());
    int pr;
    do {
      pr = ::poll(&p, 1, ms);
    } while (pr < 0 && errno == EINTR);
    if (pr > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      // poll also reports a refused connection as ready, so only an SO_ERROR of 0 means that it
      // was accepted.
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

namespace {

// Owns the descriptor and closes it when destroyed. The socket is expected to be in blocking mode
// with its timeouts already set.
class LinuxLoopbackStream final : public LoopbackStream {
 public:
  explicit LinuxLoopbackStream(int fd) : fd_(fd) {}
  ~LinuxLoopbackStream() override { ::close(fd_); }

  // send may take only part of the data, so the rest is sent in further turns. On false, some of
  // it may already have gone out. MSG_NOSIGNAL turns a closed peer into an error instead of a
  // SIGPIPE that could end the process.
  bool SendAll(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Returns the byte count, 0 once the peer has closed its side, kReceiveTimedOut, or -1 for other
  // errors. On a blocking socket EAGAIN means that SO_RCVTIMEO ran out.
  long Receive(char* buffer, std::size_t size) override {
    while (true) {
      ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? kReceiveTimedOut : -1;
      return static_cast<long>(n);
    }
  }
  std::optional<IpEndpoint> Local() const override { return Name(::getsockname); }
  std::optional<IpEndpoint> Peer() const override { return Name(::getpeername); }

 private:
  // getsockname and getpeername take the same arguments, so one body serves both ends.
  template <class Fn>
  std::optional<IpEndpoint> Name(Fn fn) const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (fn(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return internal::FromSockaddr(ss);
  }
  int fd_;
};

// Connects within bound_ms by making the socket non-blocking for the time of the connect, then
// puts the earlier flags back.
bool ConnectBounded(int fd, const sockaddr* addr, socklen_t len, int bound_ms) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    return ::connect(fd, addr, len) == 0;  // no way to bound it: connect as the system does
  }
  bool ok = ::connect(fd, addr, len) == 0;
  // After EINTR the connect goes on in the background, so it is waited for like EINPROGRESS and
  // not called again.
  if (!ok && (errno == EINPROGRESS || errno == EINTR)) {
    pollfd p{fd, POLLOUT, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    int pr;
    do {
      // The time left is worked out anew on each turn, so signals do not stretch the bound.
      pr = ::poll(&p, 1, internal::RemainingMs(deadline, true));
    } while (pr < 0 && errno == EINTR);
    int err = -1;
    socklen_t elen = sizeof err;
    ok = pr > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0;
  }
  // Fails even a finished connect: on a socket left non-blocking, Receive would report a timeout
  // whenever no data was waiting.
  if (::fcntl(fd, F_SETFL, flags) != 0) return false;
  return ok;
}

}  // namespace

LoopbackConnectResult ConnectLoopbackStream(const std::string& host, const std::string& port,
                                            std::chrono::milliseconds io_timeout,
                                            std::chrono::milliseconds connect_bound) {
  LoopbackConnectResult out;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    out.failure = LoopbackConnectFailure::kSocket;
    return out;
  }
  auto stream = std::make_unique<LinuxLoopbackStream>(fd);
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs. A zero timeval means no limit.
  tv.tv_sec = static_cast<time_t>(io_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((io_timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  // The resolver folds a number past 65535 into the port range, which names another port.
  if (!internal::IsPortNumber(port)) {
    out.failure = LoopbackConnectFailure::kResolve;
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // Only numeric hosts and ports are taken, so no name lookup happens and "localhost" ends as
  // kResolve.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    out.failure = LoopbackConnectFailure::kResolve;
    return out;
  }
  bool ok;
  // With a bound of zero or less the connect runs in blocking mode, where Linux applies
  // SO_SNDTIMEO to it as well.
  if (connect_bound.count() > 0) {
    ok = ConnectBounded(fd, found->ai_addr, found->ai_addrlen,
                        static_cast<int>(connect_bound.count()));
  } else {
    ok = ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  }
  ::freeaddrinfo(found);
  if (!ok) {
    out.failure = LoopbackConnectFailure::kConnect;
    return out;
  }
  out.stream = std::move(stream);
  return out;
}

}  // namespace korvix::platform
