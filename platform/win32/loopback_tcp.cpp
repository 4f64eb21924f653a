#include "korvix/platform/loopback_tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/common/socket_util.h"
#include "socket_wait.h"

namespace korvix::platform {
namespace {

bool WinsockReady() {
  // The static runs WSAStartup once, even when first calls race. A failure is remembered as well,
  // so later calls do not try again.
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

class Win32LoopbackStream final : public LoopbackStream {
 public:
  Win32LoopbackStream(SOCKET s, int timeout_ms) : s_(s), timeout_ms_(timeout_ms) {}
  ~Win32LoopbackStream() override { ::closesocket(s_); }

  bool SendAll(std::string_view data) override {
    while (!data.empty()) {
      // send takes an int length, so one call gets at most 0x40000000 bytes (1 GiB); 3 GiB need at
      // least three rounds. send may also accept less than the chunk, and the loop carries on from
      // there.
      const int chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<int>(data.size());
      int n = ::send(s_, data.data(), chunk, 0);
      // Bytes accepted by earlier rounds are not reported, so after a failure the caller cannot
      // tell how much went out.
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Returns the byte count, 0 once the peer has closed its side, kReceiveTimedOut when nothing
  // came in time, or -1 for other failures.
  long Receive(char* buffer, std::size_t size) override {
    // The socket's own receive time-out is not honoured everywhere (Wine), so the wait for data
    // is bounded here as well.
    const win32::SocketWait ready = win32::WaitSocket(s_, false, timeout_ms_, nullptr);
    if (ready == win32::SocketWait::kTimedOut) return kReceiveTimedOut;
    if (ready == win32::SocketWait::kFailed) return -1;
    const int want = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
    int n = ::recv(s_, buffer, want, 0);
    // The socket's own time-out gives the same result as the bounded wait above, so callers see
    // one kind of time-out.
    if (n == SOCKET_ERROR) return ::WSAGetLastError() == WSAETIMEDOUT ? kReceiveTimedOut : -1;
    return static_cast<long>(n);
  }
  std::optional<IpEndpoint> Local() const override { return Name(&::getsockname); }
  std::optional<IpEndpoint> Peer() const override { return Name(&::getpeername); }

 private:
  // getsockname and getpeername share one signature, so the caller passes the one it needs. A
  // failed call, such as the peer of an unconnected socket, gives no endpoint.
  std::optional<IpEndpoint> Name(int(WSAAPI* fn)(SOCKET, sockaddr*, int*)) const {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (fn(s_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return std::nullopt;
    return internal::FromSockaddr(ss);
  }
  SOCKET s_;
  int timeout_ms_;
};

// A connect in progress has succeeded once select reports the socket writable and its pending
// error is 0; a refused one shows in the exception set.
bool PendingConnectSucceeded(SOCKET s, int bound_ms) {
  if (win32::WaitSocket(s, true, bound_ms, nullptr) != win32::SocketWait::kReady) return false;
  int err = -1;
  int elen = sizeof err;
  return ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &elen) == 0 &&
         err == 0;
}

bool ConnectBounded(SOCKET s, const sockaddr* addr, int len, int bound_ms) {
  u_long mode = 1;
  // If the mode cannot be changed, the connect blocks and the system's own limit applies instead
  // of bound_ms.
  if (::ioctlsocket(s, FIONBIO, &mode) != 0) return ::connect(s, addr, len) == 0;
  bool ok = ::connect(s, addr, len) == 0;
  // WSAEWOULDBLOCK is the usual answer of a non-blocking connect that is under way; any other
  // error is final.
  if (!ok && ::WSAGetLastError() == WSAEWOULDBLOCK) ok = PendingConnectSucceeded(s, bound_ms);
  mode = 0;
  // On a socket left non-blocking, a send into a full buffer would fail at once and SendAll would
  // give up, so even an established connection counts as failed here.
  if (::ioctlsocket(s, FIONBIO, &mode) != 0) return false;
  return ok;
}

}  // namespace

bool LoopbackAccepts(uint16_t port, std::chrono::milliseconds timeout) {
  if (!WinsockReady()) return false;
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
  // The mode is not set back, because the probe closes the socket without sending anything.
  u_long nonblocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonblocking);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ok = true;
  } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
    // Clamped before narrowing to int: -5 becomes 0, and 3000000000 becomes 0x7FFFFFFF.
    const long long ms = timeout.count() < 0 ? 0 : timeout.count();
    ok = PendingConnectSucceeded(s, static_cast<int>(ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms));
  }
  ::closesocket(s);
  return ok;
}

LoopbackConnectResult ConnectLoopbackStream(const std::string& host, const std::string& port,
                                            std::chrono::milliseconds io_timeout,
                                            std::chrono::milliseconds connect_bound) {
  LoopbackConnectResult out;
  if (!WinsockReady()) {
    out.failure = LoopbackConnectFailure::kStartup;
    return out;
  }
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    out.failure = LoopbackConnectFailure::kSocket;
    return out;
  }
  const long long ms = io_timeout.count();
  DWORD t = static_cast<DWORD>(ms < 0 ? 0 : (ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms));
  // The stream owns the socket from here on, so each early return below closes it through the
  // destructor. Closing it by hand as well would close it twice.
  auto stream = std::make_unique<Win32LoopbackStream>(s, static_cast<int>(t));
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&t), sizeof t);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&t), sizeof t);

  // The resolver folds a number past 65535 into the port range, which names another port.
  if (!internal::IsPortNumber(port)) {
    out.failure = LoopbackConnectFailure::kResolve;
    return out;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
    out.failure = LoopbackConnectFailure::kResolve;
    return out;
  }
  bool ok;
  // A bound of 0 or less selects the plain blocking connect, limited only by the system.
  if (connect_bound.count() > 0) {
    ok = ConnectBounded(s, found->ai_addr, static_cast<int>(found->ai_addrlen),
                        static_cast<int>(connect_bound.count()));
  } else {
    ok = ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
  }
  ::freeaddrinfo(found);
  if (!ok) {
    out.failure = LoopbackConnectFailure::kConnect;
    return out;
  }
  // Handed over only after the connect succeeded; with a failure set, the result holds no stream.
  out.stream = std::move(stream);
  return out;
}

}  // namespace korvix::platform
