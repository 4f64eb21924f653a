/*
 * Provides loopback TCP over Winsock: a listener on a port the system picks, and a client connect
 * with a timeout. Both hand out the same connection type, which owns a non-blocking socket and
 * polls before each transfer, so a deadline can bound reads and writes. Closing the listener only
 * raises an atomic flag that the accept loop checks between short polls; the socket itself is
 * closed on destruction.
 */
#include "korvix/platform/tcp_listener.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/common/socket_util.h"
#include "wide.h"

namespace korvix::platform {
namespace {

using Clock = std::chrono::steady_clock;

bool StartWinsock() {
  // The static runs WSAStartup once even with concurrent callers and remembers the result, so a
  // failed start is not retried.
  static const bool ok = [] {
    WSADATA d;
    return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ok;
}

Error SockError(const char* what, int e, ErrorKind kind = ErrorKind::kOther) {
  return Error::System(what, e, win32::SystemMessage(static_cast<DWORD>(e)), kind);
}

using internal::FromSockaddr;
using internal::RemainingMs;

// Readiness can be gone by the time of the call; a blocking socket would then hang past the
// deadline, whereas this one returns WSAEWOULDBLOCK and the caller polls again.
void SetNonBlocking(SOCKET s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}

// Takes ownership of the socket. Both endpoints are read once at construction, so they stay
// available after the peer disconnects; one that cannot be read stays empty.
class Win32Connection final : public TcpConnection {
 public:
  explicit Win32Connection(SOCKET s) : s_(s) {
    sockaddr_storage ss{};
    int len = sizeof(ss);
    if (::getpeername(s_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) peer_ = FromSockaddr(ss);
    len = sizeof(ss);
    if (::getsockname(s_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) local_ = FromSockaddr(ss);
  }
  ~Win32Connection() override { ::closesocket(s_); }

  void SetDeadline(Clock::time_point deadline) override {
    deadline_ = deadline;
    has_deadline_ = true;
  }
  Result<size_t> Read(char* buffer, size_t size) override {
    while (true) {
      if (Error e = WaitFor(POLLRDNORM); !e.ok()) return e;
      // recv takes an int length, so larger buffers are filled only up to INT_MAX per call. A
      // result of 0 for a non-empty buffer means the peer closed its sending side, and is returned
      // as success.
      int n = ::recv(s_, buffer, size > INT_MAX ? INT_MAX : static_cast<int>(size), 0);
      if (n >= 0) return static_cast<size_t>(n);
      int e = ::WSAGetLastError();
      if (e == WSAEWOULDBLOCK || e == WSAEINTR) continue;
      return SockError("read", e);
    }
  }
  // Loops because send may take only part of the data: if 10 bytes are given and 4 go out, the
  // next pass sends the remaining 6. On an error, some bytes may already have been sent, and the
  // count is not reported.
  Error WriteAll(std::string_view data) override {
    while (!data.empty()) {
      if (Error e = WaitFor(POLLWRNORM); !e.ok()) return e;
      int chunk = data.size() > INT_MAX ? INT_MAX : static_cast<int>(data.size());
      int n = ::send(s_, data.data(), chunk, 0);
      if (n == SOCKET_ERROR) {
        int e = ::WSAGetLastError();
        if (e == WSAEWOULDBLOCK || e == WSAEINTR) continue;
        return SockError("write", e);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  }
  std::optional<IpEndpoint> Peer() const override { return peer_; }
  std::optional<IpEndpoint> Local() const override { return local_; }

 private:
  Error WaitFor(SHORT events) {
    while (true) {
      // Recomputed on each pass, so retries after a spurious wakeup use up the same deadline
      // instead of starting a new wait.
      int ms = RemainingMs(deadline_, has_deadline_);
      if (ms == 0) return Error::New("i/o timeout", ErrorKind::kTimeout);
      WSAPOLLFD p{s_, events, 0};
      int n = ::WSAPoll(&p, 1, ms);
      if (n == SOCKET_ERROR) return SockError("poll", ::WSAGetLastError());
      // Error and hang-up events count as ready too; the recv or send that follows then reports
      // the actual cause.
      if (n > 0) return Error();
    }
  }
  SOCKET s_;
  Clock::time_point deadline_{};
  bool has_deadline_ = false;
  std::optional<IpEndpoint> peer_, local_;
};

class Win32Listener final : public TcpListener {
 public:
  Win32Listener(SOCKET s, uint16_t port) : s_(s), port_(port) {}
  ~Win32Listener() override {
    Close();
    ::closesocket(s_);
  }
  std::string AddressText() const override { return "127.0.0.1:" + std::to_string(port_); }
  uint16_t Port() const override { return port_; }

  Result<std::unique_ptr<TcpConnection>> Accept() override {
    while (true) {
      if (closed_.load()) return Error::New("listener closed", ErrorKind::kClosed);
      // Short waits, so that Close() from another thread is seen without closing the socket
      // under a waiting call.
      WSAPOLLFD p{s_, POLLRDNORM, 0};
      int n = ::WSAPoll(&p, 1, 100);
      // Checked again after the wait, so a connection that arrives while the listener is closing
      // is not handed out. Close is noticed within about 100 ms.
      if (closed_.load()) return Error::New("listener closed", ErrorKind::kClosed);
      if (n == SOCKET_ERROR) return SockError("accept", ::WSAGetLastError());
      if (n == 0) continue;
      SOCKET c = ::accept(s_, nullptr, nullptr);
      if (c != INVALID_SOCKET) {
        SetNonBlocking(c);
        return std::unique_ptr<TcpConnection>(new Win32Connection(c));
      }
      const int e = ::WSAGetLastError();
      // The kinds let a caller tell a client that gave up before being accepted (kInterrupted)
      // from a shortage of sockets or buffers (kExhausted).
      switch (e) {
        case WSAEWOULDBLOCK:
        case WSAEINTR:
          continue;
        case WSAECONNRESET:
        case WSAECONNABORTED:
          return SockError("accept", e, ErrorKind::kInterrupted);
        case WSAEMFILE:
        case WSAENOBUFS:
          return SockError("accept", e, ErrorKind::kExhausted);
        default:
          return SockError("accept", e);
      }
    }
  }
  void Close() override { closed_.store(true); }

 private:
  // Stays open after Close, until the destructor, so the listener must outlive any Accept still
  // running.
  SOCKET s_;
  uint16_t port_;
  std::atomic<bool> closed_{false};
};

}  // namespace

Result<std::unique_ptr<TcpListener>> ListenLoopback() {
  if (!StartWinsock()) return Error::New("listen tcp 127.0.0.1:0: winsock unavailable");
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return SockError("listen tcp 127.0.0.1:0", ::WSAGetLastError());
  BOOL exclusive = TRUE;  // nobody may bind the same port beside us
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof(exclusive));
  // The port stays zero, which asks bind for a free one; getsockname below then overwrites addr
  // with the port chosen.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(s, 128) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved before closesocket, which may change the last error.
    int e = ::WSAGetLastError();
    ::closesocket(s);
    return SockError("listen tcp 127.0.0.1:0", e);
  }
  SetNonBlocking(s);
  return std::unique_ptr<TcpListener>(new Win32Listener(s, ntohs(addr.sin_port)));
}

Result<std::unique_ptr<TcpConnection>> ConnectLoopback(uint16_t port,
                                                       std::chrono::milliseconds timeout) {
  if (!StartWinsock()) return Error::New("dial: winsock unavailable");
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return SockError("dial", ::WSAGetLastError());
  SetNonBlocking(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    int e = ::WSAGetLastError();
    // On a non-blocking socket this code means the connect is still in progress; anything else is
    // a final failure.
    if (e != WSAEWOULDBLOCK) {
      ::closesocket(s);
      return SockError("dial", e);
    }
    WSAPOLLFD p{s, POLLWRNORM, 0};
    int n = ::WSAPoll(&p, 1, static_cast<int>(timeout.count()));
    int err = 0;
    int el = sizeof(err);
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &el);
    // No Win32Connection owns the socket yet, so a failure must close it here. If poll flags an
    // error while SO_ERROR reads 0, the refusal code is used instead.
    if (n <= 0 || err != 0 || (p.revents & (POLLERR | POLLHUP))) {
      ::closesocket(s);
      return n <= 0 ? Error::New("dial: i/o timeout", ErrorKind::kTimeout)
                    : SockError("dial", err ? err : WSAECONNREFUSED);
    }
  }
  return std::unique_ptr<TcpConnection>(new Win32Connection(s));
}

}  // namespace korvix::platform
