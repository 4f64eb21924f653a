/*
 * Ends the process at once, without atexit handlers or static destructors.
 */
#include "korvix/platform/process_exit.h"

#include <cstdlib>

namespace korvix::platform {

void ExitProcessNow(int code) { std::_Exit(code); }

}  // namespace korvix::platform
