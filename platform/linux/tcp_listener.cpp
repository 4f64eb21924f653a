#include "korvix/platform/tcp_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/common/socket_util.h"

namespace korvix::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Callers pass errno as a value, saved beforehand where a close() in between could overwrite it.
Error SysError(const char* what, int e, ErrorKind kind = ErrorKind::kOther) {
  return Error::System(what, e, ::strerror(e), kind);
}

using internal::FromSockaddr;
using internal::RemainingMs;

class LinuxConnection final : public TcpConnection {
 public:
  // Takes ownership of fd, which must be non-blocking. Both addresses are read once here; if a
  // query fails, that address stays empty.
  explicit LinuxConnection(int fd) : fd_(fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) peer_ = FromSockaddr(ss);
    // getpeername stored the real address length in len, so the full buffer size has to be
    // restored.
    len = sizeof(ss);
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) local_ = FromSockaddr(ss);
  }
  ~LinuxConnection() override { ::close(fd_); }

  void SetDeadline(Clock::time_point deadline) override {
    deadline_ = deadline;
    has_deadline_ = true;
  }
  // Returns as soon as some bytes arrive, possibly fewer than size. For a non-zero size, 0 means
  // the peer has ended its stream.
  Result<size_t> Read(char* buffer, size_t size) override {
    while (true) {
      if (Error e = WaitFor(POLLIN); !e.ok()) return e;
      ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      // Readiness can be gone by the time recv runs; the loop then waits again under the same
      // deadline.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return SysError("read", errno);
    }
  }
  // One deadline covers the whole write, not each send. On an error part of the data may already
  // be sent, and the count is not reported.
  Error WriteAll(std::string_view data) override {
    while (!data.empty()) {
      if (Error e = WaitFor(POLLOUT); !e.ok()) return e;
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE could
      // end the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return SysError("write", errno);
      }
      // A send may take only part: if 4 of 10 bytes go out, the next round offers the other 6.
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  }
  std::optional<IpEndpoint> Peer() const override { return peer_; }
  std::optional<IpEndpoint> Local() const override { return local_; }

 private:
  Error WaitFor(short events) {
    while (true) {
      // Worked out anew each round, so an interrupted poll does not extend the deadline. A result
      // of 0 fails at once, even if data is waiting.
      int ms = RemainingMs(deadline_, has_deadline_);
      if (ms == 0) return Error::New("i/o timeout", ErrorKind::kTimeout);
      pollfd p{fd_, events, 0};
      int n = ::poll(&p, 1, ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SysError("poll", errno);
      // Also taken for POLLERR and POLLHUP; the recv or send that follows then reports the actual
      // condition. When poll times out, the loop goes back to the deadline check.
      if (n > 0) return Error();
    }
  }
  int fd_;
  Clock::time_point deadline_{};
  bool has_deadline_ = false;
  std::optional<IpEndpoint> peer_, local_;
};

class LinuxListener final : public TcpListener {
 public:
  LinuxListener(int fd, int wake_rd, int wake_wr, uint16_t port)
      : fd_(fd), wake_rd_(wake_rd), wake_wr_(wake_wr), port_(port) {}
  // No Accept may still be running on another thread at this point, since it would go on using the
  // descriptors closed here.
  ~LinuxListener() override {
    Close();
    ::close(fd_);
    ::close(wake_rd_);
    ::close(wake_wr_);
  }
  std::string AddressText() const override { return "127.0.0.1:" + std::to_string(port_); }
  uint16_t Port() const override { return port_; }

  Result<std::unique_ptr<TcpConnection>> Accept() override {
    while (true) {
      // Checked before poll for a listener already closed, and again after it because Close may
      // have caused the wake-up.
      if (closed_.load()) return Error::New("listener closed", ErrorKind::kClosed);
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_rd_, POLLIN, 0}};
      int n = ::poll(p, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return SysError("accept", errno);
      }
      if (closed_.load()) return Error::New("listener closed", ErrorKind::kClosed);
      if (!(p[0].revents & POLLIN)) continue;
      // On Linux an accepted socket does not inherit O_NONBLOCK, so it is requested here;
      // otherwise a recv or send could block past the deadline.
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c >= 0) return std::unique_ptr<TcpConnection>(new LinuxConnection(c));
      const int e = errno;
      switch (e) {
        // The pending connection may have vanished or gone to another thread since poll, so wait
        // for the next one.
        case EAGAIN:
        case EINTR:
          continue;
        // These concern the one incoming connection, not the listener, so they get a kind that
        // callers can tell from a lasting failure.
        case ECONNABORTED:
        case EPROTO:
        case ECONNRESET:
        case EPERM:
          return SysError("accept", e, ErrorKind::kInterrupted);
        // Descriptors or memory have run out; an immediate retry would probably fail the same way.
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
          return SysError("accept", e, ErrorKind::kExhausted);
        default:
          return SysError("accept", e);
      }
    }
  }
  void Close() override {
    // The exchange lets only the first call write. The flag is set before the byte, so a woken
    // Accept sees it; the byte is never read, so the pipe stays readable for every waiting Accept.
    if (!closed_.exchange(true)) {
      const char b = 1;
      (void)!::write(wake_wr_, &b, 1);
    }
  }

 private:
  int fd_, wake_rd_, wake_wr_;
  uint16_t port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<TcpListener>> ListenLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SysError("listen tcp 127.0.0.1:0", errno);
  // The port stays 0, so the kernel picks a free one; getsockname below writes it back into addr
  // for the listener.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    ::close(fd);
    return SysError("listen tcp 127.0.0.1:0", e);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int e = errno;
    ::close(fd);
    return SysError("listen tcp 127.0.0.1:0", e);
  }
  return std::unique_ptr<TcpListener>(
      new LinuxListener(fd, wake[0], wake[1], ntohs(addr.sin_port)));
}

Result<std::unique_ptr<TcpConnection>> ConnectLoopback(uint16_t port,
                                                       std::chrono::milliseconds timeout) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return SysError("dial", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    // A non-blocking connect normally reports EINPROGRESS. The socket turns writable once the
    // attempt ends, whether it worked or not, so SO_ERROR has to be read for the outcome.
    if (errno != EINPROGRESS) {
      int e = errno;
      ::close(fd);
      return SysError("dial", e);
    }
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    int err = 0;
    socklen_t el = sizeof(err);
    if (n <= 0) {
      ::close(fd);
      return Error::New("dial: i/o timeout", ErrorKind::kTimeout);
    }
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
    if (err != 0) {
      ::close(fd);
      return SysError("dial", err);
    }
  }
  return std::unique_ptr<TcpConnection>(new LinuxConnection(fd));
}

}  // namespace korvix::platform
