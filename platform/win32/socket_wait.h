// One socket's readiness wait with select. WSAPoll does not report a refused connect before
// Windows 10 version 2004 (the wait then runs out instead), so the sockets wait with select: a
// connect or a send for writability or an exception (a failed connect), a receive for
// readability or an exception.
#pragma once

#include <winsock2.h>

namespace korvix::platform::win32 {

enum class SocketWait { kReady, kTimedOut, kFailed };

// Waits at most `ms` milliseconds (0: only looks); on kFailed `*error` holds the Winsock code.
inline SocketWait WaitSocket(SOCKET s, bool for_write, int ms, int* error) {
  fd_set readable;
  fd_set writable;
  fd_set failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, for_write ? &writable : &readable);
  FD_SET(s, &failed);
  if (ms < 0) ms = 0;
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  const int r = ::select(0, &readable, &writable, &failed, &tv);
  if (r == SOCKET_ERROR) {
    if (error) *error = ::WSAGetLastError();
    return SocketWait::kFailed;
  }
  return r == 0 ? SocketWait::kTimedOut : SocketWait::kReady;
}

}  // namespace korvix::platform::win32
