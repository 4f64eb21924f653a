/*
 * Holds one shared error that is never destroyed, so references stay valid.
 */
#include "korvix/platform/physical_socket.h"

namespace korvix::platform {

const Error& SocketWaitFailed() {
  static const Error* sentinel = new Error(Error::Sentinel("socket wait failed"));
  return *sentinel;
}

}  // namespace korvix::platform
