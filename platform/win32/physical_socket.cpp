// Sockets of the physical network stack over Winsock, waiting with select.
#include "korvix/platform/physical_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "platform/common/socket_util.h"
#include "socket_wait.h"
#include "wide.h"

namespace korvix::platform {
namespace {

using internal::FromSockaddr;
using internal::RemainingMs;
using internal::ToSockaddr;

using Clock = std::chrono::steady_clock;

// Keeps the Winsock code and the system's text, and sorts a few codes into kinds so that callers
// can tell time-outs, exhausted resources and denied permission from the rest, which stay kOther.
Error WsaError(const char* context, int code) {
  ErrorKind kind = ErrorKind::kOther;
  if (code == WSAETIMEDOUT) kind = ErrorKind::kTimeout;
  if (code == WSAEMFILE || code == WSAENOBUFS) kind = ErrorKind::kExhausted;
  if (code == WSAEACCES) kind = ErrorKind::kPermission;
  return Error::System(context, code, win32::SystemMessage(static_cast<DWORD>(code)), kind);
}

// No system code exists for a deadline kept by this code, but the kind matches that of
// WSAETIMEDOUT, so a caller testing the kind treats both alike.
Error TimedOut(const char* context) {
  return Error::New(std::string(context) + ": timed out", ErrorKind::kTimeout);
}

// True when the socket is ready, false when the deadline passed first.
Result<bool> WaitFor(SOCKET s, bool for_write, Clock::time_point deadline) {
  // The remaining time is computed anew each round, so interruptions cannot stretch the total:
  // with 500 ms to go and an interruption after 200, the next wait gets about 300.
  for (;;) {
    const int ms = RemainingMs(deadline, true);
    if (ms == 0) return false;
    int code = 0;
    switch (win32::WaitSocket(s, for_write, ms, &code)) {
      case win32::SocketWait::kReady:
        return true;
      case win32::SocketWait::kTimedOut:
        continue;  // the deadline decides
      case win32::SocketWait::kFailed:
        if (code == WSAEINTR) continue;
        // The cause marks a failure of the wait itself, apart from errors of the connect, send or
        // receive it served.
        return Error::WithCause("select: " + win32::SystemMessage(static_cast<DWORD>(code)),
                                SocketWaitFailed());
    }
  }
}

// Owns the socket and closes it on destruction. The interface should be chosen before BindSource
// and Connect, because both pass the stored index on when they build an address. Connect also
// switches the socket to non-blocking mode for good, and SendAll needs that mode to keep to its
// budget.
class WinSocket final : public PhysicalSocket {
 public:
  WinSocket(SOCKET s, AddressFamily family) : s_(s), family_(family) {}
  ~WinSocket() override { ::closesocket(s_); }
  AddressFamily family() const override { return family_; }

  Error SetOutgoingInterface(uint32_t if_index) override {
    // IPv4 takes the index in network byte order, IPv6 in host byte order.
    DWORD value = family_ == AddressFamily::kIPv4 ? htonl(if_index) : if_index;
    // Index 5 is thus stored as bytes 00 00 00 05 for IPv4 and 05 00 00 00 for IPv6; level and
    // option name must follow the same family.
    const int level = family_ == AddressFamily::kIPv4 ? IPPROTO_IP : IPPROTO_IPV6;
    const int name = family_ == AddressFamily::kIPv4 ? IP_UNICAST_IF : IPV6_UNICAST_IF;
    if (::setsockopt(s_, level, name, reinterpret_cast<const char*>(&value), sizeof value) != 0)
      return WsaError("unicast interface", ::WSAGetLastError());
    // Stored only after the option was accepted, so later addresses never carry a rejected index.
    if_index_ = if_index;
    return {};
  }

  Error BindSource(const IpAddress& source) override {
    sockaddr_storage ss;
    // Port 0 leaves the choice of local port to the system.
    const int len = ToSockaddr(source, 0, ss, if_index_);
    if (::bind(s_, reinterpret_cast<sockaddr*>(&ss), len) != 0)
      return WsaError("bind", ::WSAGetLastError());
    return {};
  }

  Error Connect(const IpEndpoint& peer, std::chrono::milliseconds budget) override {
    // Taken before any work, so the whole call shares one budget.
    const auto deadline = Clock::now() + budget;
    u_long nonblocking = 1;
    if (::ioctlsocket(s_, FIONBIO, &nonblocking) != 0)
      return WsaError("non-blocking mode", ::WSAGetLastError());
    sockaddr_storage ss;
    const int len = ToSockaddr(peer.address, peer.port, ss, if_index_);
    if (::connect(s_, reinterpret_cast<sockaddr*>(&ss), len) == 0) return {};
    const int code = ::WSAGetLastError();
    // These two codes mean that the connect is under way; others are final.
    if (code != WSAEWOULDBLOCK && code != WSAEINPROGRESS) return WsaError("connect", code);
    // select reports a refused connect in the exception set; SO_ERROR then holds the reason.
    auto ready = WaitFor(s_, true, deadline);
    if (!ready.ok()) return ready.error();
    // The attempt is not cancelled here; closing the socket ends it.
    if (!*ready) return TimedOut("connect");
    int err = 0;
    int err_len = sizeof err;
    if (::getsockopt(s_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &err_len) != 0)
      return WsaError("connect", ::WSAGetLastError());
    // Being ready only means that the attempt has ended, so a refusal such as WSAECONNREFUSED
    // surfaces here.
    if (err != 0) return WsaError("connect", err);
    return {};
  }

  // Succeeds only when all data was accepted by the system, which does not mean that the peer has
  // received it. After an error, part of the data may already be out and the count is not
  // reported.
  Error SendAll(std::string_view data, std::chrono::milliseconds budget) override {
    const auto deadline = Clock::now() + budget;
    while (!data.empty()) {
      // Checked each round, so a peer that drains the buffer slowly cannot keep the call going
      // past its deadline. With a budget of 0, nonempty data times out before anything is sent.
      if (RemainingMs(deadline, true) == 0) return TimedOut("send");
      const int chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<int>(data.size());
      const int n = ::send(s_, data.data(), chunk, 0);
      if (n > 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      const int code = ::WSAGetLastError();
      if (code == WSAEINTR) continue;
      if (code != WSAEWOULDBLOCK && code != WSAEINPROGRESS) return WsaError("send", code);
      // The send buffer is full; wait until it has room, then retry with what is left.
      auto ready = WaitFor(s_, true, deadline);
      if (!ready.ok()) return ready.error();
      if (!*ready) return TimedOut("send");
    }
    return {};
  }

  // Returns the first bytes that arrive rather than filling the buffer. On a stream, 0 for a
  // nonzero size means that the peer has finished sending.
  Result<size_t> ReceiveSome(char* buffer, size_t size, std::chrono::milliseconds budget) override {
    const auto deadline = Clock::now() + budget;
    const int want = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
    for (;;) {
      auto ready = WaitFor(s_, false, deadline);
      if (!ready.ok()) return ready.error();
      if (!*ready) return TimedOut("receive");
      const int n = ::recv(s_, buffer, want, 0);
      if (n >= 0) return static_cast<size_t>(n);
      const int code = ::WSAGetLastError();
      // Readiness can be gone by the time recv runs, so this goes back to the wait, under the same
      // deadline.
      if (code == WSAEINTR || code == WSAEWOULDBLOCK) continue;
      return WsaError("receive", code);
    }
  }

  // After BindSource with port 0, or after Connect, this tells the port the system chose. Winsock
  // refuses the query on a socket that is neither bound nor connected.
  Result<IpEndpoint> LocalEndpoint() const override {
    sockaddr_storage ss{};
    int len = sizeof ss;
    if (::getsockname(s_, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
      return WsaError("local address", ::WSAGetLastError());
    if (std::optional<IpEndpoint> e = FromSockaddr(ss)) return *e;
    return Error::New("local address: not an IP socket");
  }

 private:
  SOCKET s_;
  AddressFamily family_;
  uint32_t if_index_ = 0;
};

class WinSockets final : public PhysicalSockets {
 public:
  Error Startup() override {
    // Keeps racing first calls from starting Winsock twice.
    std::lock_guard<std::mutex> lock(mu_);
    if (started_) return {};
    WSADATA data;
    const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before it
    // succeeds. The flag stays false, so a later call tries again.
    if (rc != 0) return WsaError("WSAStartup", rc);
    started_ = true;
    return {};
  }

  Result<std::unique_ptr<PhysicalSocket>> Open(AddressFamily family, SocketType type) override {
    // Open starts Winsock itself, so callers need not call Startup first.
    if (Error e = Startup(); !e.ok()) return e;
    const int af = family == AddressFamily::kIPv4 ? AF_INET : AF_INET6;
    const int kind = type == SocketType::kStream ? SOCK_STREAM : SOCK_DGRAM;
    const int proto = type == SocketType::kStream ? IPPROTO_TCP : IPPROTO_UDP;
    // An inherited handle in a child process would keep the connection open after this process
    // closed its own.
    SOCKET s = ::WSASocketW(af, kind, proto, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return WsaError("socket", ::WSAGetLastError());
    // The wrapper takes ownership of the handle, and its destructor closes it.
    return std::unique_ptr<PhysicalSocket>(new WinSocket(s, family));
  }

 private:
  std::mutex mu_;
  bool started_ = false;
};

}  // namespace

PhysicalSockets& SystemPhysicalSockets() {
  static WinSockets* sockets = new WinSockets();  // never destroyed
  return *sockets;
}

}  // namespace korvix::platform
