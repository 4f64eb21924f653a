// Sockets of the physical network stack over BSD sockets and poll.
#include "korvix/platform/physical_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/common/socket_util.h"

namespace korvix::platform {
namespace {

using internal::FromSockaddr;
using internal::RemainingMs;
using internal::ToSockaddr;

using Clock = std::chrono::steady_clock;

// Codes not listed stay kOther. Running out of descriptors, buffers or memory all become
// kExhausted, so callers need not know the single codes.
Error Sys(const char* context, int code) {
  ErrorKind kind = ErrorKind::kOther;
  if (code == ETIMEDOUT) kind = ErrorKind::kTimeout;
  if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM)
    kind = ErrorKind::kExhausted;
  if (code == EPERM || code == EACCES) kind = ErrorKind::kPermission;
  return Error::System(context, code, std::strerror(code), kind);
}

// For a budget that ran out here; it has the same kind as the kernel's own ETIMEDOUT in Sys, so
// callers test only one.
Error TimedOut(const char* context) {
  return Error::New(std::string(context) + ": timed out", ErrorKind::kTimeout);
}

// Waits for `events` until the deadline; EINTR resumes the wait with the time that is left.
// Returns the ready events, 0 on time-out, or an error wrapping SocketWaitFailed.
Result<short> WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int ms = RemainingMs(deadline, true);
    if (ms == 0) return short{0};
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      return Error::WithCause("poll: " + std::string(std::strerror(errno)), SocketWaitFailed());
    if (r == 0) continue;  // the loop sees whether the deadline has passed
    // May hold POLLERR or POLLHUP, which poll reports unasked. Callers take any nonzero value as
    // ready and learn the real error from their next socket call.
    return p.revents;
  }
}

// Owns the descriptor from construction on and closes it when destroyed.
class LinuxSocket final : public PhysicalSocket {
 public:
  LinuxSocket(int fd, AddressFamily family) : fd_(fd), family_(family) {}
  ~LinuxSocket() override { ::close(fd_); }
  AddressFamily family() const override { return family_; }

  // Must come before BindSource and Connect if they are to use the index, since both hand the
  // stored value to ToSockaddr. It is stored only once the kernel has accepted it.
  Error SetOutgoingInterface(uint32_t if_index) override {
    const int index = static_cast<int>(if_index);
    if (::setsockopt(fd_, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) != 0)
      return Sys("bind to interface", errno);
    if_index_ = if_index;
    return {};
  }

  Error BindSource(const IpAddress& source) override {
    sockaddr_storage ss;
    // Port 0 leaves the choice of the local port to the kernel.
    const socklen_t len = ToSockaddr(source, 0, ss, if_index_);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0) return Sys("bind", errno);
    return {};
  }

  // Also switches the socket to non-blocking mode, where it stays. SendAll and ReceiveSome rely on
  // this to keep within their budgets, as a blocking call would ignore the deadline.
  Error Connect(const IpEndpoint& peer, std::chrono::milliseconds budget) override {
    const auto deadline = Clock::now() + budget;
    if (Error e = NonBlocking(); !e.ok()) return e;
    sockaddr_storage ss;
    const socklen_t len = ToSockaddr(peer.address, peer.port, ss, if_index_);
    // A connect interrupted by a signal goes on in the background; it is waited for like one in
    // progress, never started again.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0) return {};
    if (errno != EINPROGRESS && errno != EINTR) return Sys("connect", errno);
    auto ready = WaitFor(fd_, POLLOUT, deadline);
    if (!ready.ok()) return ready.error();
    if (*ready == 0) return TimedOut("connect");
    // Writable means that the attempt has ended, not that it succeeded: a refused connection also
    // wakes the poll. SO_ERROR holds the result, for instance ECONNREFUSED.
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return Sys("connect", errno);
    if (err != 0) return Sys("connect", err);
    return {};
  }

  // One budget covers all parts: if 4 of 10 bytes are taken, the remaining 6 must go out before
  // the same deadline. After an error or time-out some data may already have been sent, and the
  // caller is not told how much. Empty data succeeds at once.
  Error SendAll(std::string_view data, std::chrono::milliseconds budget) override {
    const auto deadline = Clock::now() + budget;
    while (!data.empty()) {
      // Checked before each send because a run of partial sends that all succeed never reaches
      // WaitFor.
      if (RemainingMs(deadline, true) == 0) return TimedOut("send");
      // Without MSG_NOSIGNAL, writing to a connection closed by the peer would raise SIGPIPE,
      // which ends the process by default; this way it is an EPIPE error.
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Sys("send", errno);
      auto ready = WaitFor(fd_, POLLOUT, deadline);
      if (!ready.ok()) return ready.error();
      if (*ready == 0) return TimedOut("send");
    }
    return {};
  }

  // Returns after the first successful read, often with less than size. On a stream, 0 bytes for a
  // nonzero size means that the peer has finished sending; it is not an error.
  Result<size_t> ReceiveSome(char* buffer, size_t size, std::chrono::milliseconds budget) override {
    const auto deadline = Clock::now() + budget;
    for (;;) {
      auto ready = WaitFor(fd_, POLLIN, deadline);
      if (!ready.ok()) return ready.error();
      if (*ready == 0) return TimedOut("receive");
      const ssize_t n = ::recv(fd_, buffer, size, 0);
      if (n >= 0) return static_cast<size_t>(n);
      // A ready report can be outdated by the time of the read, so the wait resumes under the same
      // deadline.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Sys("receive", errno);
    }
  }

  // Before a bind or connect the kernel reports the unspecified address and port 0.
  Result<IpEndpoint> LocalEndpoint() const override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
      return Sys("local address", errno);
    if (std::optional<IpEndpoint> e = FromSockaddr(ss)) return *e;
    return Error::New("local address: not an IP socket");
  }

 private:
  Error NonBlocking() {
    // The present flags are read first so that setting O_NONBLOCK keeps the others.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0)
      return Sys("non-blocking mode", errno);
    return {};
  }
  int fd_;
  AddressFamily family_;
  // 0 until SetOutgoingInterface succeeds.
  uint32_t if_index_ = 0;
};

class LinuxSockets final : public PhysicalSockets {
 public:
  Error Startup() override { return {}; }
  Result<std::unique_ptr<PhysicalSocket>> Open(AddressFamily family, SocketType type) override {
    const int domain = family == AddressFamily::kIPv4 ? AF_INET : AF_INET6;
    const int kind = type == SocketType::kStream ? SOCK_STREAM : SOCK_DGRAM;
    const int proto = type == SocketType::kStream ? IPPROTO_TCP : IPPROTO_UDP;
    // SOCK_CLOEXEC keeps programs started later from inheriting the connection.
    const int fd = ::socket(domain, kind | SOCK_CLOEXEC, proto);
    if (fd < 0) return Sys("socket", errno);
    return std::unique_ptr<PhysicalSocket>(new LinuxSocket(fd, family));
  }
};

}  // namespace

PhysicalSockets& SystemPhysicalSockets() {
  static LinuxSockets* sockets = new LinuxSockets();  // never destroyed
  return *sockets;
}

}  // namespace korvix::platform
