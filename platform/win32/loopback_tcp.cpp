#include "korvix/platform/loopback_tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace korvix::platform {
namespace {

bool WinsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

bool LoopbackAccepts(uint16_t port, std::chrono::milliseconds timeout) {
  if (!WinsockReady()) return false;
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return false;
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
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLOUT;
    int ms = static_cast<int>(timeout.count() < 0 ? 0 : timeout.count());
    if (::WSAPoll(&p, 1, ms) > 0 && (p.revents & POLLOUT)) {
      int err = 0;
      int len = sizeof err;
      ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 &&
           err == 0;
    }
  }
  ::closesocket(s);
  return ok;
}

}  // namespace korvix::platform
