/*
 * Does nothing: on Linux the standard streams already pass bytes unchanged.
 */
#include "korvix/platform/console_stdio.h"

namespace korvix::platform {
void UseBinaryStdio() {}
}  // namespace korvix::platform
